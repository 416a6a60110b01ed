# cmake -DWINESERVER=... -P StopWineServer.cmake, with WINEPREFIX set.
# Ends the prefix's wineserver and every program of the prefix (services, desktop, anything a
# test left running) once the tests that need it are over, and waits until it is gone.
# A server that had already ended is no failure.
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the wineserver did not end: ${result}")
endif()
