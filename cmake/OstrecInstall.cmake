# `cmake --install`: the libraries (ostrecorder, ostplatform), their public headers under
# include/ostrec, and a CMake package: find_package(ostrec) gives the imported targets
# ostrec::ostrecorder and ostrec::ostplatform. The ostrec tool installs itself (tools/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# <prefix>/include/ostrec/ holds the library's public headers, included as <ostrec/...>; the
# platform's declarations they build on (on a device, the vendor's own headers) go to
# <prefix>/include/ostrec/platform/. The units' private headers stay behind.
set(OSTREC_INSTALL_PLATFORM_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ostrec/platform)
set(OSTREC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ostrec)

target_include_directories(ostrecorder PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(ostplatform PUBLIC $<INSTALL_INTERFACE:${OSTREC_INSTALL_PLATFORM_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# The library finds the platform layer beside itself.
set_target_properties(ostrecorder PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ostrecorder ostplatform EXPORT ostrecTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ostrec DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
file(GLOB OSTREC_PLATFORM_HEADERS ${PROJECT_SOURCE_DIR}/platform/*.h ${PROJECT_SOURCE_DIR}/platform/host/HostPlatform.h)
install(FILES ${OSTREC_PLATFORM_HEADERS} DESTINATION ${OSTREC_INSTALL_PLATFORM_INCLUDEDIR})

install(EXPORT ostrecTargets NAMESPACE ostrec:: DESTINATION ${OSTREC_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ostrecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ostrecConfig.cmake INSTALL_DESTINATION ${OSTREC_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ostrecConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ostrecConfig.cmake ${PROJECT_BINARY_DIR}/ostrecConfigVersion.cmake
  DESTINATION ${OSTREC_INSTALL_CMAKEDIR})
