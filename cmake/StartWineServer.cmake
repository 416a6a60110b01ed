# cmake -DWINESERVER=... -DWINE=... -P StartWineServer.cmake, with WINEPREFIX set.
# Starts the prefix's wineserver anew, kept up for a minute after its last program, and
# starts the prefix's services and its desktop once, so the tests that follow neither pay for
# them each nor have them inherit (and hold open) a test's output.
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
# Both stay behind as daemons: they must not hold on to this script's output either.
execute_process(COMMAND ${WINESERVER} -p60 RESULT_VARIABLE result
  OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wineserver did not start: ${result}")
endif()
# A program that waits for ever on the prefix's desktop keeps wine's desktop process
# (explorer.exe) up until the server ends. Without one the desktop ends whenever no program
# uses it, and the next test program that needs it starts it anew, handing it that test's
# output, which CTest then waits on until every other test has ended. It waits on a FIFO
# opened for reading and writing, which never ends, and at most 20 minutes, so that a run
# broken off before wine_server_end leaves nothing running for long.
set(holder_fifo $ENV{WINEPREFIX}/desktop-holder)
execute_process(
  COMMAND sh -c "rm -f \"$1\" && mkfifo \"$1\" && timeout 1200 \"$2\" cmd.exe /c pause <>\"$1\" &"
          sh ${holder_fifo} ${WINE}
  RESULT_VARIABLE result OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the program that keeps the desktop did not start: ${result}")
endif()
execute_process(COMMAND ${WINE} wineboot RESULT_VARIABLE result
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the wine prefix's services did not start: ${result}")
endif()
