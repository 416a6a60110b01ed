# cmake -DCOMPONENT=NAME -DBINARIES=a|b|... -DWORK=dir -DOUTPUT=file -P PackageDepends.cmake
# Writes the Depends field of a package, as dpkg-shlibdeps finds it for the package's binaries,
# into OUTPUT as CPACK_DEBIAN_<NAME>_PACKAGE_DEPENDS for cpack (cpack_project.cmake). cpack's
# own dpkg-shlibdeps run is not used: it also adds ldconfig calls to the maintainer scripts,
# which the package's private libraries in /usr/lib/velquin do not need.
string(REPLACE "|" ";" binaries "${BINARIES}")
set(arguments)
foreach(binary IN LISTS binaries)
  list(APPEND arguments -e${binary})
endforeach()
# dpkg-shlibdeps wants to be run in a source package's folder.
file(MAKE_DIRECTORY ${WORK}/debian)
file(TOUCH ${WORK}/debian/control)
execute_process(COMMAND dpkg-shlibdeps -O ${arguments}
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "^shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${result}): ${errors}")
endif()
file(WRITE ${OUTPUT} "set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_DEPENDS \"${CMAKE_MATCH_1}\")\n")
