# cmake -DRESOURCES=<velquin.exe, or a .res or object file> -DWINDRES=<triple>-windres
#       -DIMAGE=firmware/image.bin -DINCLUDES=<the build's include directories>
#       -DDEFINES=<its definitions> -DWORK_DIR=<a private directory>
#       -P CheckCompiledResources.cmake
# Checks the resources of a Windows build of the tool against their sources, with no copy of
# them here: windres decompiles the file's resources into resource-script text, and compiles
# app/velquin.rc (the manifest and the version; with the native dialog built in, the dialog's
# templates, string and icon of ui/win32/velquin_dialog.rc) and the firmware image as
# resource "BIN" 136 with the includes and definitions the build gives it, into the same
# text. Both must hold the same resources, each line for line: dialog templates control by
# control (identifier, class, style, text, rectangle), the image byte for byte. Those a
# release needs must be there whatever the scripts say: the image, the manifest (common
# controls 6, DPI aware, requireAdministrator), a version resource with a file description,
# dialogs 100 and 102, string 101 and icon group 128, whose one picture is 32 × 32 at 8 bits
# per pixel. Included by CheckWindowsResources.cmake for an executable.
cmake_minimum_required(VERSION 3.25)
foreach(variable RESOURCES WINDRES IMAGE INCLUDES DEFINES WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(fail what)
  message(FATAL_ERROR "${RESOURCES}: ${what}")
endfunction()

# Characters that CMake's lists take for themselves stand in for themselves while the text is
# a list of lines, and are put back wherever a line is shown.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
function(shown line variable)
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${open_bracket}" "[" line "${line}")
  string(REPLACE "${close_bracket}" "]" line "${line}")
  set(${variable} "${line}" PARENT_SCOPE)
endfunction()

# Splits windres's resource-script text at the comment it writes before each resource
# ("/* Type: dialog" once per type, then "Name: 102.  */"): sets `<prefix>_names` to the list
# of the resources' names ("dialog 102", "group icon 128", "\"BIN\" 136") and
# `<prefix>_<name as an identifier>` to the lines of each.
function(split_resources text prefix)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open_bracket}" text "${text}")
  string(REPLACE "]" "${close_bracket}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  set(current "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^/\\* Type: (.*)$")
      set(type "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(/\\*|  ) Name: (.*)\\.  \\*/$")
      set(name "${type} ${CMAKE_MATCH_2}")
      list(APPEND names "${name}")
      string(MAKE_C_IDENTIFIER "${prefix}_${name}" current)
      set(${current} "")
    elseif(current)
      list(APPEND ${current} "${line}")
    endif()
  endforeach()
  set(${prefix}_names "${names}" PARENT_SCOPE)
  foreach(name IN LISTS names)
    string(MAKE_C_IDENTIFIER "${prefix}_${name}" variable)
    set(${variable} "${${variable}}" PARENT_SCOPE)
  endforeach()
endfunction()

function(windres what)
  execute_process(COMMAND ${WINDRES} ${ARGN} -O rc
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("windres cannot read ${what}:\n${error}")
  endif()
  set(text "${text}" PARENT_SCOPE)
endfunction()

windres("its resources" -i ${RESOURCES})
split_resources("${text}" file)

# What the sources compile to, the way the build compiles them.
file(MAKE_DIRECTORY ${WORK_DIR})
set(script ${WORK_DIR}/sources.rc)
file(WRITE ${script} "#include \"app/velquin.rc\"\n136 BIN \"${IMAGE}\"\n")
set(options "")
foreach(directory IN LISTS INCLUDES)
  list(APPEND options -I ${directory})
endforeach()
foreach(definition IN LISTS DEFINES)
  list(APPEND options -D ${definition})
endforeach()
# As an object file, as the build has it: a resource script's memory flags
# ("MOVEABLE PURE") have no place there, nor in the executable.
execute_process(COMMAND ${WINDRES} ${options} -O coff -i ${script} -o ${WORK_DIR}/sources.obj
  ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("windres cannot compile app/velquin.rc:\n${error}")
endif()
windres("app/velquin.rc as compiled" -i ${WORK_DIR}/sources.obj)
split_resources("${text}" source)

foreach(name IN LISTS source_names)
  if(NOT name IN_LIST file_names)
    fail("has no resource ${name}, which its sources compile to")
  endif()
endforeach()
foreach(name IN LISTS file_names)
  if(NOT name IN_LIST source_names)
    fail("has a resource ${name}, which its sources do not compile to")
  endif()
  string(MAKE_C_IDENTIFIER "file_${name}" got)
  string(MAKE_C_IDENTIFIER "source_${name}" expected)
  if("${${got}}" STREQUAL "${${expected}}")
    continue()
  endif()
  list(LENGTH ${got} got_length)
  list(LENGTH ${expected} expected_length)
  foreach(index RANGE 0 ${got_length})
    set(got_line "(its end)")
    set(expected_line "(its end)")
    if(index LESS got_length)
      list(GET ${got} ${index} got_line)
    endif()
    if(index LESS expected_length)
      list(GET ${expected} ${index} expected_line)
    endif()
    if(NOT got_line STREQUAL expected_line)
      math(EXPR line_number "${index} + 1")
      break()
    endif()
  endforeach()
  shown("${got_line}" got_line)
  shown("${expected_line}" expected_line)
  fail("resource ${name} is not what its sources compile to: its line ${line_number} is\n  ${got_line}\nwhere the sources have\n  ${expected_line}")
endforeach()

# What a release needs, whatever the scripts hold.
foreach(name "\"BIN\" 136" "24 1" "version 1" "dialog 100" "dialog 102" "stringtable 7"
             "group icon 128")
  if(NOT name IN_LIST file_names)
    fail("has no resource ${name}")
  endif()
endforeach()

function(resource_text name variable)
  string(MAKE_C_IDENTIFIER "file_${name}" lines)
  string(REPLACE ";" "\n" text "${${lines}}")
  shown("${text}" text)
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# RT_MANIFEST (24) 1, whose quotes windres doubles.
resource_text("24 1" manifest)
string(REPLACE "\"\"" "\"" manifest "${manifest}")
foreach(part
    "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
    "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
    ">true</dpiAware>")
  string(FIND "${manifest}" "${part}" found)
  if(found EQUAL -1)
    fail("manifest lacks ${part}")
  endif()
endforeach()

resource_text("version 1" version)
if(NOT version MATCHES "\n *VALUE \"FileDescription\", \"[^\"]")
  fail("version resource lacks the file description")
endif()

# String 101 is in block 7 (101 / 16 + 1).
resource_text("stringtable 7" strings)
if(NOT strings MATCHES "\n  101, \"")
  fail("has no string 101")
endif()

# Icon group 128: reserved 0, type 1 (icon), one picture; that picture 32 × 32, 256 colours
# (written as 0), 1 plane, 8 bits, the picture's lines equal to the icon file's as compiled.
resource_text("group icon 128" group)
if(NOT group MATCHES "\n   0, 1, 1,[^\n]*\n[^\n]*\n *\"\\\\040\\\\040\\\\000\\\\000\", 1, 8, [^,]+, ([0-9]+)")
  fail("icon group 128 is not one 32 x 32 picture at 8 bits per pixel:\n${group}")
endif()
if(NOT "icon ${CMAKE_MATCH_1}" IN_LIST file_names)
  fail("icon group 128 names icon ${CMAKE_MATCH_1}, which it does not have")
endif()

file(SIZE ${IMAGE} image_size)
message(STATUS "${RESOURCES}: resources as their sources compile them, image ${image_size} bytes, "
               "manifest, version, dialogs 100 and 102, string 101, icon 128")
