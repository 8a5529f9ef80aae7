# Warnings are on for every target of ours and kept clean: the test build
# (scripts/run-tests) turns them into errors, so that a new warning fails the
# run instead of waiting for someone to notice it.
option(MOSSGATE_WERROR "Treat compiler warnings as errors" OFF)

function(mossgate_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wdouble-promotion -Wformat=2
    -Wimplicit-fallthrough)
  if(MOSSGATE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's null-dereference warning comes from its optimiser's guesses: with
    # the JSON object's hash index inlined (core/json.hpp), it reports
    # dereferences of a default iterator inside nlohmann's code on paths that
    # cannot run. Clang's version of the warning reads the source instead
    # and stays on in the fuzz build.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    # In a batched build (CMAKE_UNITY_BUILD) each source is read as a file
    # included by the batch, so GCC takes a class it defines with a member of
    # a file-local type for a header's class that other sources might see:
    # each source is in one batch only, so none can.
    if(CMAKE_UNITY_BUILD)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # At -O3 (the Release build) GCC 12 inlines a concatenation that starts
    # with a literal ("." + name) into a copy whose length it cannot bound,
    # and reports an overflow, overlap or out-of-bounds access of more bytes
    # than any object may have, on paths that cannot run.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:-Wno-stringop-overflow;-Wno-restrict;-Wno-array-bounds>")
    endif()
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wnull-dereference)
    # The lock rules written with core/thread_annotations.hpp are checked by
    # clang's analysis, and a broken one fails the build even without
    # MOSSGATE_WERROR.
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
    # libbson declares bson_t 128-byte aligned, while the documents it hands
    # out (bson_get_data, readers, iterators) are not: pointers to them are
    # correct, and libbson never relies on that alignment.
    target_compile_options(${target} PRIVATE -Wno-align-mismatch)
  endif()
endfunction()

# A static library of one subsystem: sources of the folder, includes rooted at
# src/. BSON_HEADERS: its sources use the BSON library's headers, which come
# precompiled with the common ones (cmake/Precompiled.cmake). DRIVER: the
# driver's layer (src/mongo/), the one library that reaches the driver: it
# links the driver privately, so that no other library can include or call
# it, and no other library may name it.
function(mossgate_library target)
  cmake_parse_arguments(ARG "BSON_HEADERS;DRIVER" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_DRIVER AND ("PkgConfig::LIBMONGOC" IN_LIST ARG_PUBLIC OR "PkgConfig::LIBMONGOC" IN_LIST ARG_PRIVATE))
    message(FATAL_ERROR "${target}: only src/mongo/ reaches the database driver; call it through mongo/")
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  if(ARG_DRIVER)
    target_link_libraries(${target} PRIVATE PkgConfig::LIBMONGOC)
    target_precompile_headers(${target} REUSE_FROM mg_driver_headers)
    # The precompiled header includes the driver's headers, so their folders
    # are needed wherever it is read as text (clang-tidy reads it so).
    foreach(lib PkgConfig::LIBMONGOC PkgConfig::LIBBSON)
      target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
  elseif(ARG_BSON_HEADERS)
    target_precompile_headers(${target} REUSE_FROM mg_bson_headers)
    target_include_directories(${target} SYSTEM PRIVATE
                               $<TARGET_PROPERTY:PkgConfig::LIBBSON,INTERFACE_INCLUDE_DIRECTORIES>)
  else()
    target_precompile_headers(${target} REUSE_FROM mg_common_headers)
  endif()
  mossgate_warnings(${target})
endfunction()
