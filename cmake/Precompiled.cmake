# Precompiled headers. Reading the standard and JSON headers is about half of
# what compiling one of our sources costs, so they are parsed once for the
# whole build: a target of its own builds each precompiled header with the
# flags of the targets that reuse it (a library, a library that talks to the
# driver, a test). Only standard and library headers go here, never ours, so
# that a source still has to include what it uses from src/.

# A precompiled header serves only sources compiled with the same macros. The
# GLib-based libraries (Secret Service, GTK, WebKit) compile with -pthread,
# which defines _REENTRANT, so every source does.
add_compile_options(-pthread)

set(MOSSGATE_COMMON_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected>
  <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view>
  <thread> <utility> <vector> <nlohmann/json.hpp>)

# mossgate_headers(TARGET [LIBS libs...] [HEADERS headers...] [OPTIONS
# flags...]): a target that only builds a precompiled header of the common
# headers and the given ones, with the include folders of LIBS, the given
# compile flags and our warnings.
function(mossgate_headers target)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS;OPTIONS" ${ARGN})
  add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json Threads::Threads ${ARG_LIBS})
  target_precompile_headers(${target} PRIVATE ${MOSSGATE_COMMON_HEADERS} ${ARG_HEADERS})
  target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
  mossgate_warnings(${target})
endfunction()

mossgate_headers(mg_common_headers)
# The driver's headers are src/mongo/'s alone; every other library that
# reads documents gets the BSON library's.
mossgate_headers(mg_driver_headers
  LIBS PkgConfig::LIBMONGOC PkgConfig::LIBBSON
  HEADERS <bson/bson.h> <mongoc/mongoc.h>)
mossgate_headers(mg_bson_headers
  LIBS PkgConfig::LIBBSON
  HEADERS <bson/bson.h>)
