# The Debian package: `cmake --build build --target package` makes
# sigilvault_<version>-<build number>_<arch>.deb in the build directory with
# every program, the seal verifier library and the documents, installed
# below /usr. Its dependencies are computed by dpkg-shlibdeps from the
# programs' libraries.

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/sigilvault)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sigilvault)
set(CPACK_PACKAGE_VENDOR "Quorvantis")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "seals files with proofs anchored in a blockchain")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Sigil Vault registers the SHA-256 of every file of a directory tree with a
sealing service, which anchors it in a blockchain, and stores the finished
seal beside the file. Files can later be verified against their seals.
.
The package holds the desktop application sigilvault, the console tool
quorvantis-cli (also quorvantis-sealdir), the local sealing service
quorvantis-sealserver and the seal verifier library with its program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The Debian revision is the build number, so that the package's version
# "1.0.0-7" matches the client version "QVSigilvault/1.0.0/7" that the update
# check compares (scripts/sign-release.sh derives one from the other).
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QV_BUILD_NUMBER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvantis Sigil Vault team <sigilvault@quorvantis.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop application needs a platform plugin to show a window, and an
# opener (xdg-open) for links and for the update package.
if(TARGET sigilvault)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
