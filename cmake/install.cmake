# cmake --install: the shared library (Windows: the DLL in bin/, its import
# library in lib/), the two public headers, the command-line tool, an exported
# CMake package (find_package(TolvarSettings) gives TolvarSettings::TolvarSettings)
# and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TolvarSettings)

install(TARGETS TolvarSettings EXPORT TolvarSettingsTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/TolvarSettings.h ${CMAKE_CURRENT_SOURCE_DIR}/include/TolvarTypes.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET tolvar-settings)
  install(TARGETS tolvar-settings RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT TolvarSettingsTargets NAMESPACE TolvarSettings:: FILE TolvarSettingsTargets.cmake
  DESTINATION ${TOLVAR_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TolvarSettingsConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfig.cmake INSTALL_DESTINATION ${TOLVAR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettingsConfigVersion.cmake DESTINATION ${TOLVAR_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so --prefix at install
# time is honoured.
file(RELATIVE_PATH TOLVAR_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" TOLVAR_PC_TO_PREFIX "${TOLVAR_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/TolvarSettings.pc.in ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettings.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TolvarSettings.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
