# velquin_add_test(NAME SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest binary in build/tests, registered with CTest test by test.
function(velquin_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELQUIN_TEST_OUTPUT_DIRECTORY})
  target_compile_definitions(${name} PRIVATE
    VELQUIN_BUILD_DIR="${CMAKE_BINARY_DIR}" VELQUIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}")
endfunction()
