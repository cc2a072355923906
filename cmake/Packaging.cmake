# The Debian package: `cmake --build build --target package` makes
# sigilvault_<version>-<build number>_<arch>.deb in the build directory with
# every program, the seal verifier library and the documents, installed
# below /usr. Its dependencies are computed by dpkg-shlibdeps from the
# programs' libraries.

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION share/doc/sigilvault)
# The documents (seal format, verification by hand) beside the README; the
# manual pages' sources are built into man1 instead.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/sigilvault
        PATTERN man EXCLUDE)
# Debian's changelog of the package, compressed as policy wants it.
set(QV_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${QV_DEBIAN_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "sed -e \"s/@VERSION@/$0-$1/\" \"$2\" | gzip -9n > \"$3\""
          ${PROJECT_VERSION} ${QV_BUILD_NUMBER} ${PROJECT_SOURCE_DIR}/packaging/changelog.in ${QV_DEBIAN_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.in
  VERBATIM)
add_custom_target(qv_debian_changelog ALL DEPENDS ${QV_DEBIAN_CHANGELOG})
install(FILES ${QV_DEBIAN_CHANGELOG} DESTINATION share/doc/sigilvault)

include(${CMAKE_CURRENT_LIST_DIR}/ManPages.cmake)

# The local sealing service as a service of the user's session:
#   systemctl --user enable --now quorvantis-sealserver
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quorvantis-sealserver.service DESTINATION lib/systemd/user)

# The desktop registers its own type for seals, so that opening F.seal
# verifies F; it claims no generic type.
if(TARGET sigilvault)
  install(FILES ${PROJECT_SOURCE_DIR}/src/app/share/com.quorvantis.SigilVault.xml DESTINATION share/mime/packages)
endif()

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
The package holds the command quorvantis (seal, status, verify, check,
register, get, key, serve), the desktop application sigilvault, the
console tool quorvantis-cli (also quorvantis-sealdir) for scripts, the
offline checker quorvantis-sealcheck, the local sealing service
quorvantis-sealserver (also as a systemd user service) and the seal
verifier library with its program.")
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
# The desktop application needs a platform plugin to show a window. The
# opener (xdg-open, for links and the update package) every desktop has
# already: only suggested, since as a recommendation it brought in dozens of
# Perl and X tool packages on a system without it.
if(TARGET sigilvault)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils, gnome-keyring")
endif()
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvantis.example/sigilvault")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
