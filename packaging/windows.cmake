# The Windows release, include()d by a Windows build: `cpack` in its build directory makes
#   velquin-<version>-<win32|win64>.zip            the tool with its README, licence and documents
#   velquin-simulator-<version>-<win32|win64>.zip  the simulated reader: QdCRLib.dll and qdsim.exe
# The tool's ZIP never holds the simulated reader, which would stand in for the maker's
# QdCRLib.dll beside it. Both unpack without a folder of their own, so the simulator's files
# land beside the tool when both are unpacked into one folder.
install(TARGETS velquin RUNTIME DESTINATION . COMPONENT velquin)
install(TARGETS velquinctl RUNTIME DESTINATION . COMPONENT velquin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .
  COMPONENT velquin)
install(FILES
    ${CMAKE_SOURCE_DIR}/docs/real-reader.md
    ${CMAKE_SOURCE_DIR}/docs/interactive.md
    ${CMAKE_SOURCE_DIR}/docs/dialog.png
    ${CMAKE_SOURCE_DIR}/docs/dialog-windows.png
  DESTINATION docs COMPONENT velquin)
install(TARGETS QdCRLib qdsim RUNTIME DESTINATION . COMPONENT simulator)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME velquin)
set(CPACK_PACKAGE_VENDOR "Velquin contributors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velquin simulator)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_ARCHIVE_VELQUIN_FILE_NAME velquin-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_ARCHIVE_SIMULATOR_FILE_NAME velquin-simulator-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)

# Both ZIP files, made and listed.
add_test(NAME windows_release
  COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/windows_release_test.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
