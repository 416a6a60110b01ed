# cmake -DWINESERVER=... -DWINE=... -P StartWineServer.cmake, with WINEPREFIX set.
# Starts the prefix's wineserver anew, kept up for a minute after its last program, and
# starts the prefix's services once, so the tests that follow neither pay for them each
# nor have them inherit (and hold open) a test's output.
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
# Both stay behind as daemons: they must not hold on to this script's output either.
execute_process(COMMAND ${WINESERVER} -p60 RESULT_VARIABLE result
  OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wineserver did not start: ${result}")
endif()
execute_process(COMMAND ${WINE} wineboot RESULT_VARIABLE result
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the wine prefix's services did not start: ${result}")
endif()
