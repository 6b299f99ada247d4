# cmake --install: the shared library (Windows: the DLL in bin/, its import
# library in lib/, with the C interface's .def and its MSVC import library),
# the public headers, the command-line tool, an exported
# CMake package (find_package(TolvarSettings) gives TolvarSettings::TolvarSettings),
# a pkg-config file, and on Linux the tmpfiles.d entry and the D-Bus
# description of the change signal.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TolvarSettings)

install(TARGETS TolvarSettings EXPORT TolvarSettingsTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
file(GLOB TOLVAR_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h)
install(FILES ${TOLVAR_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The C interface's names, from which MSVC's lib /def: makes an import
  # library; made here too when an MSVC-compatible librarian is at hand.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/TolvarSettings.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TOLVAR_MSVC_IMPORT_LIB)
    install(FILES ${TOLVAR_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
if(TARGET tolvar-settings)
  install(TARGETS tolvar-settings RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TolvarSettingsTargets NAMESPACE TolvarSettings:: FILE TolvarSettingsTargets.cmake
  DESTINATION ${TOLVAR_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TolvarSettingsConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfig.cmake INSTALL_DESTINATION ${TOLVAR_CMAKE_DIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TolvarSettingsConfigVersion.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfigVersion.cmake @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfigVersion.cmake DESTINATION ${TOLVAR_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so --prefix at install
# time is honoured.
file(RELATIVE_PATH TOLVAR_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" TOLVAR_PC_TO_PREFIX "${TOLVAR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TolvarSettings.pc.in ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettings.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettings.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Linux: a tmpfiles.d entry for the machine-wide folders (systemd reads it
# from /usr/lib whatever the library folder is) and the D-Bus description of
# the change signal. The Debian packages are made from debian/.
if(NOT WIN32)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/tolvar-settings.tmpfiles
    DESTINATION lib/tmpfiles.d RENAME tolvar-settings.conf)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/org.tolvar.Settings1.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
endif()
