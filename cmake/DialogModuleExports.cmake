# cmake -DNM=nm -DMODULE=velquin-dialog.so -DOUTPUT=exports.list -P DialogModuleExports.cmake
# The tool's dynamic symbol list (ld --dynamic-list): the symbols that the dialog module takes
# from the executable, i.e. its undefined symbols that name no library version (those of an
# unversioned library such as libxcb come along; the executable does not define them, so it
# does not export them). The tool exports these and nothing else, so its start-up pays for a
# small symbol table.
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE}
  RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} ${MODULE} failed: ${errors}")
endif()
string(REGEX MATCHALL "[ \t]U [^@\n]+\n" undefined "${symbols}")
set(list "{\n")
foreach(line IN LISTS undefined)
  string(REGEX REPLACE "^[ \t]U ([^\n]+)\n$" "\\1" symbol "${line}")
  string(APPEND list "  ${symbol};\n")
endforeach()
string(APPEND list "};\n")
file(WRITE ${OUTPUT} "${list}")
