# The Debian package (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr): the runtime library, the tool with its manual
# page and bash completion, the development files, a tmpfiles.d entry for
# the machine-wide folders and the D-Bus description of the change signal.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)

# systemd reads tmpfiles.d from /usr/lib whatever the library folder is.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/tolvar-settings.tmpfiles
  DESTINATION lib/tmpfiles.d RENAME tolvar-settings.conf)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/org.tolvar.Settings1.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvar-settings)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings library of the wireless-LAN client suite, with its command-line tool")
set(CPACK_PACKAGE_DESCRIPTION
    "TolvarSettings reads and changes the suite's settings by numeric identifier, under one\n"
    "suite-wide lock, with self-repairing stores and a change broadcast on the session bus.\n"
    "This package holds the shared library, the tolvar-settings tool with its manual page and\n"
    "bash completion, the headers, CMake package and pkg-config file, a tmpfiles.d entry for\n"
    "the machine-wide folders and the D-Bus interface description of the change signal.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "TolvarSettings developers <tolvar-settings@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime dependencies from the binaries themselves (dpkg-shlibdeps);
# libsystemd is opened at run time, so it is named as a recommendation.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0, systemd | systemd-standalone-tmpfiles")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The loader cache learns of the library through the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb/postrm ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
