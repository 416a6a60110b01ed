# cmake -DEXECUTABLE=velquin.exe -DOBJDUMP=<triple>-objdump -DFORMAT=pei-i386|pei-x86-64
#       -DWINDRES=<triple>-windres -DIMAGE=firmware/image.bin
#       -DINCLUDES=<the build's include directories> -DDEFINES=<its definitions>
#       -DWORK_DIR=<a private directory> -P CheckWindowsResources.cmake
# Checks a Windows build of the tool without running it (this machine runs no 32-bit
# Windows program): a GUI-subsystem program of the expected format whose only DLLs are the
# system's, as objdump reads them, and whose resources are what their sources compile to
# (CheckCompiledResources.cmake).
cmake_minimum_required(VERSION 3.25)
foreach(variable EXECUTABLE OBJDUMP FORMAT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE private RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE}: objdump cannot read it")
endif()
if(NOT private MATCHES "file format ${FORMAT}\n")
  message(FATAL_ERROR "${EXECUTABLE}: not of format ${FORMAT}")
endif()
if(NOT private MATCHES "Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
  message(FATAL_ERROR "${EXECUTABLE}: not a GUI-subsystem program")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/SystemImports.cmake)
check_system_imports("${private}" ${EXECUTABLE})
message(STATUS "${EXECUTABLE}: ${FORMAT}, GUI, system DLLs only")

set(RESOURCES ${EXECUTABLE})
include(${CMAKE_CURRENT_LIST_DIR}/CheckCompiledResources.cmake)
