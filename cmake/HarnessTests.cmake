# The test harness's own tests: the run's summary line, the builds made beside the tests, the
# runner of a whole binary, and wine_run.sh, which may start a Windows test program again only
# after wine's own words that it could not start it.
if(NOT BUILD_TESTING)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  velquin_add_script_test(test_summary scripts/test_summary_test.sh)
  velquin_add_script_test(background_build scripts/background_build_test.sh)
  velquin_add_script_test(whole_binary_run cmake/whole_binary_run_test.sh)
  velquin_add_script_test(wine_run_restarts cmake/wine_run_test.sh)
elseif(VELQUIN_WINE)
  # The same cases, and a Windows program that dies without a word under the build's wine.
  add_executable(silent_exit cmake/testing/silent_exit.cpp)
  set_target_properties(silent_exit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELQUIN_TEST_OUTPUT_DIRECTORY})
  add_test(NAME wine_run_restarts
    COMMAND ${wine_env} bash ${CMAKE_SOURCE_DIR}/cmake/wine_run_test.sh ${VELQUIN_WINE}
            $<TARGET_FILE:silent_exit>)
  set_tests_properties(wine_run_restarts PROPERTIES FIXTURES_REQUIRED wine)
endif()
