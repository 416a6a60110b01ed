# The Windows build, cross-compiled with mingw-w64 (cmake/toolchains/). GoogleTest comes from
# Debian's sources built with the cross compiler; 64-bit tests run under wine64 in a wine
# prefix of this build's own, never the user's ~/.wine. This machine cannot run 32-bit
# Windows programs, so a 32-bit build builds the product only, and its one test checks
# the executable from the outside (cmake/CheckWindowsResources.cmake).
enable_language(RC)
if(NOT BUILD_TESTING)
  return()
endif()

set(VELQUIN_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources, built with the cross compiler for the Windows tests")
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELQUIN_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(VELQUIN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(VELQUIN_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
endif()

# Paths baked into the tests name the build machine's files; wine shows its root as Z:.
set(VELQUIN_TEST_PATH_PREFIX "Z:")

if(VELQUIN_WINE64)
  # Quiet, without a display, without the .NET and HTML engines that a fresh prefix would
  # offer to download, and in the C.UTF-8 locale, which every Debian has and which wine
  # takes as US English, whose ANSI code page (1252) the tests of the log's text expect.
  set(VELQUIN_WINE_ENVIRONMENT
    WINEPREFIX=${VELQUIN_WINE_PREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
    LC_ALL=C.UTF-8)
  set(wine_env ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    ${VELQUIN_WINE_ENVIRONMENT})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_env} ${VELQUIN_WINE64})
  # Made once (about ten seconds); wineserver -w waits until the registry is on disk.
  set(prefix_stamp ${VELQUIN_WINE_PREFIX}/.velquin-prefix)
  add_custom_command(
    OUTPUT ${prefix_stamp}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i
    COMMAND ${wine_env} /usr/lib/wine/wineserver -w
    COMMAND ${CMAKE_COMMAND} -E touch ${prefix_stamp}
    COMMENT "Creating the wine prefix of this build")
  add_custom_target(wine_prefix ALL DEPENDS ${prefix_stamp})
  add_test(NAME wine_server
    COMMAND ${wine_env} ${CMAKE_COMMAND} -DWINESERVER=/usr/lib/wine/wineserver -DWINE64=${VELQUIN_WINE64}
            -P ${CMAKE_SOURCE_DIR}/cmake/StartWineServer.cmake)
  set_tests_properties(wine_server PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine_server_end
    COMMAND ${wine_env} ${CMAKE_COMMAND} -DWINESERVER=/usr/lib/wine/wineserver
            -P ${CMAKE_SOURCE_DIR}/cmake/StopWineServer.cmake)
  set_tests_properties(wine_server_end PROPERTIES FIXTURES_CLEANUP wine)
  set(VELQUIN_TEST_FIXTURES wine)
endif()
