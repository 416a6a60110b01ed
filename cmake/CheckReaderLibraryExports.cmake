# cmake -DLIBRARY=QdCRLib.dll -DCOMMAND=qdsim.exe -DOBJDUMP=<triple>-objdump
#       -DFORMAT=pei-i386|pei-x86-64 -DHEADER=reader/qdcrlib.h -P CheckReaderLibraryExports.cmake
# Checks the simulated reader of a Windows build from the outside (this machine runs no
# 32-bit Windows program): a DLL of the expected format whose export table holds exactly the
# 23 operations of the device library, under their plain names (those of QDCRLIB_OPERATIONS
# in the header), and which, like the control command, imports only the system's DLLs.
cmake_minimum_required(VERSION 3.25)
foreach(variable LIBRARY COMMAND OBJDUMP FORMAT HEADER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/SystemImports.cmake)

function(fail what)
  message(FATAL_ERROR "${LIBRARY}: ${what}")
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE private RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("objdump cannot read it")
endif()
if(NOT private MATCHES "file format ${FORMAT}\n")
  fail("not of format ${FORMAT}")
endif()
string(REGEX MATCH "\nCharacteristics 0x([0-9a-fA-F]+)" unused "${private}")
math(EXPR dll_flag "0x0${CMAKE_MATCH_1} & 0x2000")
if(dll_flag EQUAL 0)
  fail("not a DLL")
endif()

# The operations the header names, in its order.
file(READ ${HEADER} header)
string(REGEX MATCHALL "X\\((QD[A-Za-z0-9]+)\\)" operations "${header}")
list(TRANSFORM operations REPLACE "X\\((QD[A-Za-z0-9]+)\\)" "\\1")
list(LENGTH operations operation_count)
if(NOT operation_count EQUAL 23)
  message(FATAL_ERROR "${HEADER}: ${operation_count} operations, not 23")
endif()

# The export table's names.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)*)" unused
       "${private}")
# Without the "[  n] " before each name, whose brackets a list would not split.
string(REGEX REPLACE "[ \t]+\\[[ 0-9]+\\] " "" exported "${CMAKE_MATCH_1}")
string(STRIP "${exported}" exported)
string(REPLACE "\n" ";" exported "${exported}")
list(SORT exported)
set(expected ${operations})
list(SORT expected)
if(NOT exported STREQUAL expected)
  string(REPLACE ";" " " exported "${exported}")
  fail("exports [${exported}], not exactly the 23 operations")
endif()

check_system_imports("${private}" ${LIBRARY})
execute_process(COMMAND ${OBJDUMP} -p ${COMMAND} OUTPUT_VARIABLE command_private
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT command_private MATCHES "file format ${FORMAT}\n")
  message(FATAL_ERROR "${COMMAND}: objdump cannot read it, or not of format ${FORMAT}")
endif()
check_system_imports("${command_private}" ${COMMAND})

message(STATUS "${LIBRARY}: ${FORMAT} DLL exporting exactly the 23 operations; it and "
               "${COMMAND} import only system DLLs")
