# The Windows release, include()d by a Windows build: the target windows_release makes, in
# <build>/release/,
#   velquin-<version>-<win32|win64>.zip            the tool, its README.txt and LICENSE.txt
#   velquin-simulator-<version>-<win32|win64>.zip  the simulated reader: QdCRLib.dll, qdsim.exe
#                                                  and README-SIMULATOR.txt
#   SHA256SUMS                                     the sums of both
# (packaging/windows_release.sh). The tool's ZIP never holds the simulated reader, which would
# stand in for the maker's QdCRLib.dll beside it. Both unpack without a folder of their own.
# The texts have Windows line ends.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VELQUIN_SYSTEM win64)
else()
  set(VELQUIN_SYSTEM win32)
endif()
set(texts ${CMAKE_BINARY_DIR}/windows-texts)
foreach(text README.txt README-SIMULATOR.txt)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/${text} ${texts}/${text}
    @ONLY NEWLINE_STYLE CRLF)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${texts}/LICENSE.txt COPYONLY)
file(READ ${texts}/LICENSE.txt license)
string(REPLACE "\n" "\r\n" license "${license}")
file(WRITE ${texts}/LICENSE.txt "${license}")

install(TARGETS velquin RUNTIME DESTINATION . COMPONENT velquin)
install(TARGETS velquinctl RUNTIME DESTINATION . COMPONENT velquin)
install(FILES ${texts}/README.txt ${texts}/LICENSE.txt DESTINATION . COMPONENT velquin)
install(TARGETS QdCRLib qdsim RUNTIME DESTINATION . COMPONENT simulator)
install(FILES ${texts}/README-SIMULATOR.txt DESTINATION . COMPONENT simulator)

# Signing velquin.exe (Authenticode, with osslsigncode): a certificate and its key, PEM files,
# here or in the environment of the release's build.
set(VELQUIN_SIGNING_CERTIFICATE "$ENV{VELQUIN_SIGNING_CERTIFICATE}"
  CACHE FILEPATH "Certificate (PEM) that signs velquin.exe in the Windows release")
set(VELQUIN_SIGNING_KEY "$ENV{VELQUIN_SIGNING_KEY}"
  CACHE FILEPATH "Private key (PEM) of the certificate that signs velquin.exe")

add_custom_target(windows_release
  COMMAND ${CMAKE_COMMAND} -E env VELQUIN_SIGNING_CERTIFICATE=${VELQUIN_SIGNING_CERTIFICATE}
          VELQUIN_SIGNING_KEY=${VELQUIN_SIGNING_KEY}
          bash ${CMAKE_SOURCE_DIR}/packaging/windows_release.sh ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/release ${PROJECT_VERSION}-${VELQUIN_SYSTEM}
  DEPENDS velquin velquinctl QdCRLib qdsim
  COMMENT "Making the Windows release in ${CMAKE_BINARY_DIR}/release"
  VERBATIM)

# Both ZIP files made twice to the same bytes, their files, texts and sums; signed with a
# throw-away certificate, and unsigned without one.
add_test(NAME windows_release
  COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/windows_release_test.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_VERSION}-${VELQUIN_SYSTEM})
