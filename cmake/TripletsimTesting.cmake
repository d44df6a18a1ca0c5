# The GoogleTest helpers every folder's tests use (not in the Windows build,
# which has no GoogleTest for MinGW).
#
# A test that takes long (minutes under the sanitizers) carries the CTest
# label `long`, which the sanitize preset leaves out: an add_test sets it
# itself, and a GoogleTest case gets it by living in a suite whose name ends
# in `Long`, so that the label travels with the test when it is renamed.
find_package(GTest REQUIRED)
include(GoogleTest)

# tripletsim_add_test(name [SOURCE file] LIBS ... [SOURCES ...]): one
# GoogleTest binary <name>_test from SOURCE (default <name>_test.cpp in the
# calling folder); it includes the shared tests/support headers.
function(tripletsim_add_test name)
  cmake_parse_arguments(arg "" "SOURCE" "LIBS;SOURCES" ${ARGN})
  if(NOT arg_SOURCE)
    set(arg_SOURCE ${name}_test.cpp)
  endif()
  add_executable(${name}_test ${arg_SOURCE} ${arg_SOURCES})
  target_link_libraries(${name}_test PRIVATE tripletsim::flags ${arg_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Long.*")
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 TEST_FILTER "*Long.*" PROPERTIES LABELS long)
endfunction()

# tripletsim_add_tool_test(name ...): a test that runs the built tool.
function(tripletsim_add_tool_test name)
  tripletsim_add_test(${name} ${ARGN})
  add_dependencies(${name}_test tripletsim)
  target_compile_definitions(${name}_test PRIVATE TRIPLETSIM_TOOL="$<TARGET_FILE:tripletsim>")
endfunction()
