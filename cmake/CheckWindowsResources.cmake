# cmake -DEXECUTABLE=velquin.exe -DOBJDUMP=<triple>-objdump -DIMAGE=firmware/image.bin
#       -DFORMAT=pei-i386|pei-x86-64 -DICON=ui/win32/velquin.ico -P CheckWindowsResources.cmake
# Checks a Windows build of the tool without running it (this machine runs no 32-bit
# Windows program): a GUI-subsystem program of the expected format whose only DLLs are the
# system's, with the firmware image as resource "BIN" 136, byte for byte, the manifest
# (common controls 6, DPI aware, requireAdministrator) as resource 1 of RT_MANIFEST, a
# version resource, and the upgrade dialog's templates, string and icon
# (CheckDialogResources.cmake). The resource tree is the one objdump reads from the file.
cmake_minimum_required(VERSION 3.25)
foreach(variable EXECUTABLE OBJDUMP IMAGE FORMAT ICON)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(fail what)
  message(FATAL_ERROR "${EXECUTABLE}: ${what}")
endfunction()

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE} OUTPUT_VARIABLE private RESULT_VARIABLE result)
execute_process(COMMAND ${OBJDUMP} -h ${EXECUTABLE} OUTPUT_VARIABLE sections)
if(NOT result EQUAL 0)
  fail("objdump cannot read it")
endif()

if(NOT private MATCHES "file format ${FORMAT}\n")
  fail("not of format ${FORMAT}")
endif()
if(NOT private MATCHES "Subsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
  fail("not a GUI-subsystem program")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/SystemImports.cmake)
check_system_imports("${private}" ${EXECUTABLE})

# Where the resource section lies in the file.
string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" unused "${private}")
set(image_base "0x${CMAKE_MATCH_1}")
string(REGEX MATCH "\\.rsrc[ \t]+[0-9a-fA-F]+[ \t]+([0-9a-fA-F]+)[ \t]+[0-9a-fA-F]+[ \t]+([0-9a-fA-F]+)"
       unused "${sections}")
if(NOT CMAKE_MATCH_1)
  fail("has no resource section")
endif()
math(EXPR rsrc_rva "0x${CMAKE_MATCH_1} - ${image_base}")
math(EXPR rsrc_offset "0x${CMAKE_MATCH_2}")

# The tree: type entries, their name entries, language entries and leaves, by indentation.
string(REGEX MATCH "The \\.rsrc Resource Directory section:\n(.*)String table" unused "${private}")
string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+   Entry: (ID: 0x0*([0-9a-f]+)|name: .*: ([A-Za-z0-9_]+)),")
    set(type "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
  elseif(line MATCHES "^[0-9a-f]+     Entry: ID: 0x0*([0-9a-f]+),")
    set(name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "Leaf: Addr: 0x([0-9a-f]+), Size: 0x([0-9a-f]+)")
    math(EXPR offset "0x${CMAKE_MATCH_1} - ${rsrc_rva} + ${rsrc_offset}")
    math(EXPR size "0x${CMAKE_MATCH_2}")
    set(leaf_${type}_${name} "${offset};${size}")
  endif()
endforeach()

function(read_resource type name variable mode)
  if(NOT DEFINED leaf_${type}_${name})
    fail("has no resource ${type}/${name}")
  endif()
  list(GET leaf_${type}_${name} 0 offset)
  list(GET leaf_${type}_${name} 1 size)
  file(READ ${EXECUTABLE} bytes OFFSET ${offset} LIMIT ${size} ${mode})
  set(${variable} "${bytes}" PARENT_SCOPE)
endfunction()

# "BIN" 136 (0x88): exactly the image.
read_resource(BIN 88 embedded HEX)
file(READ ${IMAGE} expected HEX)
file(SIZE ${IMAGE} expected_size)
if(NOT embedded STREQUAL expected)
  fail("resource BIN/136 is not the ${expected_size} bytes of ${IMAGE}")
endif()

# RT_MANIFEST (0x18) 1.
read_resource(18 1 manifest "")
foreach(part
    "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
    "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
    ">true</dpiAware>")
  string(FIND "${manifest}" "${part}" found)
  if(found EQUAL -1)
    fail("manifest lacks ${part}")
  endif()
endforeach()

# RT_VERSION (0x10) 1, with the tool's description in UTF-16.
read_resource(10 1 version HEX)
set(description "")
foreach(character G a l l o w i n d " " F W " " U p g r a d e " " T o o l)
  string(HEX "${character}" code)
  string(APPEND description "${code}00")
endforeach()
string(FIND "${version}" "${description}" found)
if(found EQUAL -1)
  fail("version resource lacks the file description")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/CheckDialogResources.cmake)

message(STATUS "${EXECUTABLE}: ${FORMAT}, GUI, image ${expected_size} bytes, manifest, version, "
               "dialogs 102 and 100, string 101, icon 128")
