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

# velquin_add_script_test(NAME SCRIPT [ARGUMENTS ...] [LABELS ...])
# A check written as a bash script beside what it checks; it passes when the script exits 0.
function(velquin_add_script_test name script)
  cmake_parse_arguments(S "" "" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${S_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES LABELS "${S_LABELS}")
endfunction()

# velquin_add_fuzzer(NAME SOURCES ... LIBS ...)
# A libFuzzer target in build/fuzz, part of the `fuzzers` target; only with VELQUIN_FUZZ.
# The code under test goes into SOURCES, so that it is instrumented too.
function(velquin_add_fuzzer name)
  if(NOT VELQUIN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${fuzz_flags})
  target_link_options(${name} PRIVATE ${fuzz_flags})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()
