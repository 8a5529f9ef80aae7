find_package(GTest REQUIRED)
include(GoogleTest)
if(MOSSGATE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Test sources are compiled without optimisation and with line tables and
# function names only (enough for a backtrace): they are many, they run once,
# and the code they exercise comes optimised, with full debug information,
# from the libraries.
set(MOSSGATE_TEST_FLAGS -O0 -g1)

# The tests' precompiled header: the common headers and the test framework's,
# built with the test sources' flags.
mossgate_headers(mg_test_headers
  LIBS GTest::gtest GTest::gmock
  HEADERS <gtest/gtest.h> <gmock/gmock.h>
  OPTIONS ${MOSSGATE_TEST_FLAGS})

# One test executable per subsystem. LABELS server marks tests that need the
# test server (MOSSGATE_TEST_URI); they fail, never skip, when it is missing.
function(mossgate_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} mg_testing GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM mg_test_headers)
  mossgate_warnings(${target})
  target_compile_options(${target} PRIVATE ${MOSSGATE_TEST_FLAGS})
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS "${labels}"
               # No counters' file left behind by a test that ends without
               # the driver's exit clean-up (scripts/run-tests says why).
               ENVIRONMENT "MONGOC_DISABLE_SHM=1"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${target}.")
endfunction()

# Shared test helpers (ASSERT_OK, EXPECT_ERROR, temporary folders).
add_library(mg_testing INTERFACE)
target_include_directories(mg_testing INTERFACE ${PROJECT_SOURCE_DIR}/tests)

# The library graph: each library's quoted includes against what it links
# (tests/library_graph.py reads the CMakeLists and the sources).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME library_graph COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/library_graph.py ${PROJECT_SOURCE_DIR})
set_tests_properties(library_graph PROPERTIES LABELS unit)
