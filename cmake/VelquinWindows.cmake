# The Windows build, cross-compiled with mingw-w64 (cmake/toolchains/). GoogleTest comes from
# Debian's sources built with the cross compiler. The tests run under the wine loader of the
# build's bitness (wine64 for x64, the 32-bit wine of Debian's wine32:i386 for x86), each
# build in a wine prefix of its own (a 32-bit one for x86), never the user's ~/.wine. Where
# that loader cannot run here (not installed, or a kernel without 32-bit programs), the build
# makes the product only and its tests say in one line why the suite is not run.
enable_language(RC)
if(NOT BUILD_TESTING)
  return()
endif()

set(VELQUIN_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources, built with the cross compiler for the Windows tests")
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELQUIN_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Paths baked into the tests name the build machine's files; wine shows its root as Z:.
set(VELQUIN_TEST_PATH_PREFIX "Z:")

set(VELQUIN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(VELQUIN_WINESERVER /usr/lib/wine/wineserver)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(loader /usr/lib/wine/wine64)
  set(wine_arch win64)
  set(bits 64)
else()
  set(loader /usr/lib/wine/wine)
  set(wine_arch win32)
  set(bits 32)
endif()
set(VELQUIN_WINE_LOADER ${loader} CACHE FILEPATH "The wine loader that runs this build's tests")
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/check_wine.sh ${VELQUIN_WINE_LOADER} ${bits}
  OUTPUT_VARIABLE wine_unusable OUTPUT_STRIP_TRAILING_WHITESPACE)
if(wine_unusable)
  message(STATUS "The Windows tests are not run: ${wine_unusable}")
  # Seen among the tests, as skipped, so that a run never passes as if it had tested.
  add_test(NAME windows_tests_under_wine
    COMMAND ${CMAKE_COMMAND} -E echo "not run: ${wine_unusable}")
  set_tests_properties(windows_tests_under_wine PROPERTIES SKIP_REGULAR_EXPRESSION "not run: ")
  return()
endif()
set(VELQUIN_WINE ${VELQUIN_WINE_LOADER})

# With wine's error channel on (its own words are how wine_run.sh tells wine's start failures
# from a test's; only the fixme notes are off), without a display, without the .NET and HTML
# engines that a fresh prefix would offer to download, and in the C.UTF-8 locale, which every
# Debian has and which wine takes as US English, whose ANSI code page (1252) the tests of the
# log's text expect.
set(VELQUIN_WINE_ENVIRONMENT
  WINEPREFIX=${VELQUIN_WINE_PREFIX} WINEARCH=${wine_arch} WINEDEBUG=fixme-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" LC_ALL=C.UTF-8)
set(wine_env ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
  ${VELQUIN_WINE_ENVIRONMENT})
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_env} bash ${CMAKE_SOURCE_DIR}/cmake/wine_run.sh ${VELQUIN_WINE})
# Made once by the build (about 15 seconds), as the tests' discovery already runs in it;
# wineserver -w waits until the registry is on disk.
set(prefix_stamp ${VELQUIN_WINE_PREFIX}/.velquin-prefix)
add_custom_command(
  OUTPUT ${prefix_stamp}
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot -i
  COMMAND ${wine_env} ${VELQUIN_WINESERVER} -w
  COMMAND ${CMAKE_COMMAND} -E touch ${prefix_stamp}
  COMMENT "Creating the wine prefix of this build (${wine_arch})")
add_custom_target(wine_prefix ALL DEPENDS ${prefix_stamp})
add_test(NAME wine_server
  COMMAND ${wine_env} ${CMAKE_COMMAND} -DWINESERVER=${VELQUIN_WINESERVER} -DWINE=${VELQUIN_WINE}
          -P ${CMAKE_SOURCE_DIR}/cmake/StartWineServer.cmake)
set_tests_properties(wine_server PROPERTIES FIXTURES_SETUP wine)
add_test(NAME wine_server_end
  COMMAND ${wine_env} ${CMAKE_COMMAND} -DWINESERVER=${VELQUIN_WINESERVER}
          -P ${CMAKE_SOURCE_DIR}/cmake/StopWineServer.cmake)
set_tests_properties(wine_server_end PROPERTIES FIXTURES_CLEANUP wine)
set(VELQUIN_TEST_FIXTURES wine)
