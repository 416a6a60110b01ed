# The compile settings every test file shares. The tests' own code is optimised for
# debugging in every build: what it tests is built as it ships, in the libraries it links, and
# the test code compiles in two thirds of the time. Its debug information is line tables only
# (-g1), which still put file and line into every backtrace and sanitizer report, and takes a
# quarter off its compile time again.
function(velquin_test_compile_settings target)
  target_compile_definitions(${target} PRIVATE
    VELQUIN_BUILD_DIR="${VELQUIN_TEST_PATH_PREFIX}${CMAKE_BINARY_DIR}"
    VELQUIN_SOURCE_DIR="${VELQUIN_TEST_PATH_PREFIX}${CMAKE_SOURCE_DIR}")
  # <windows.h>, which GoogleTest includes, without its min and max macros, for all test code
  # as the native dialog's code asks.
  if(WIN32)
    target_compile_definitions(${target} PRIVATE NOMINMAX)
  endif()
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>
    $<$<CONFIG:Debug,RelWithDebInfo>:-g1> ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
endfunction()

# GoogleTest and GoogleMock are parsed once per build, into a precompiled header that every
# test binary reuses. GCC takes it only where the options match, and says so otherwise: so all
# test code is position-independent as Qt asks of the code that uses it (-fPIC, not -fPIE).
if(BUILD_TESTING)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velquin_test_headers.cpp CONTENT "")
  add_library(velquin_test_headers OBJECT ${CMAKE_BINARY_DIR}/velquin_test_headers.cpp)
  target_link_libraries(velquin_test_headers PRIVATE GTest::gtest GTest::gmock)
  velquin_test_compile_settings(velquin_test_headers)
  target_precompile_headers(velquin_test_headers PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  # The test binaries labelled tsan, all the ThreadSanitizer run takes (its build preset
  # builds only these, and what they need).
  add_custom_target(tsan_tests)
endif()

# velquin_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [PROCESS_PER_TEST])
# One GoogleTest binary in build/tests, registered with CTest test by test under contained_run
# in the Linux build, so that no process a test starts outlives it; in the sanitizer builds
# (VELQUIN_WHOLE_BINARY_TESTS) as one test under contained_run, but for the end-to-end ones;
# in the Windows build, as one test run under the cross build's emulator (wine). With
# PROCESS_PER_TEST always test by test, for tests that change what the process keeps for the
# rest of its life.
function(velquin_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "PROCESS_PER_TEST" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELQUIN_TEST_OUTPUT_DIRECTORY})
  if(NOT CMAKE_CROSSCOMPILING)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR $<TARGET_FILE:contained_run>)
    add_dependencies(${name} contained_run)
  endif()
  velquin_test_compile_settings(${name})
  target_precompile_headers(${name} REUSE_FROM velquin_test_headers)
  if(tsan IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
  # A cross build builds and registers its tests only where an emulator can run them.
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(VELQUIN_TEST_FIXTURES AND T_PROCESS_PER_TEST)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES FIXTURES_REQUIRED "${VELQUIN_TEST_FIXTURES}")
  elseif(VELQUIN_TEST_FIXTURES)
    # A cross build's binary runs whole, as one test: under its emulator every start of a
    # program costs about a second, which test by test (and the listing of the tests before
    # them) took most of the Windows suite's time. A failure shows the binary's output, which
    # names the failing tests. The labels choose the sanitizer runs of the Linux build; a cross
    # build's tests need its emulator's fixtures instead.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${VELQUIN_TEST_FIXTURES}")
  elseif(VELQUIN_WHOLE_BINARY_TESTS AND NOT e2e IN_LIST T_LABELS AND NOT T_PROCESS_PER_TEST)
    # The sanitizer builds run a binary whole too: an instrumented program's start and its
    # leak check at the end cost more than most of its tests. The end-to-end cases, which wait
    # on real time, still run one by one, side by side. A failure shows the binary's output,
    # which names the failing test; the tests it skipped reach the run's summary.
    add_test(NAME ${name} COMMAND contained_run bash ${CMAKE_SOURCE_DIR}/cmake/whole_binary_run.sh
      $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" COST 10)
  else()
    # The end-to-end cases wait on real time the longest: with no timings from an earlier
    # run (a clean clone), a high cost starts them first instead of last.
    set(cost 0)
    if(e2e IN_LIST T_LABELS)
      set(cost 30)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES COST ${cost} LABELS "${T_LABELS}")
  endif()
endfunction()

# velquin_add_script_test(NAME SCRIPT [ARGUMENTS ...] [LABELS ...])
# A check written as a bash script beside what it checks; it passes when the script exits 0.
# It runs under contained_run, as the GoogleTest binaries do.
function(velquin_add_script_test name script)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(S "" "" "LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND contained_run bash ${CMAKE_CURRENT_SOURCE_DIR}/${script}
    ${S_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES LABELS "${S_LABELS}")
endfunction()

# velquin_add_check(NAME name COMMAND ...): add_test, only in a build with tests.
function(velquin_add_check)
  if(BUILD_TESTING)
    add_test(${ARGN})
  endif()
endfunction()

# velquin_test_needs(TEST TARGETS...): the test's binary is built after these targets; no-op
# without tests, where the test does not exist.
function(velquin_test_needs test)
  if(TARGET ${test})
    add_dependencies(${test} ${ARGN})
  endif()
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
