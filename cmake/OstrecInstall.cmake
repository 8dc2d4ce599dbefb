# `cmake --install`: the libraries (ostrecorder, ostplatform), their public headers under
# include/ostrec, and a CMake package: find_package(ostrec) gives the imported targets
# ostrec::ostrecorder and ostrec::ostplatform. The ostrec tool installs itself (tools/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OSTREC_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/ostrec)
set(OSTREC_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ostrec)

foreach(target ostrecorder ostplatform)
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${OSTREC_INSTALL_INCLUDEDIR}>)
endforeach()

# The library finds the platform layer beside itself.
set_target_properties(ostrecorder PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ostrecorder ostplatform EXPORT ostrecTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every header a user's include can reach; the units' private headers (*Internal.h) stay behind.
file(GLOB OSTREC_PUBLIC_HEADERS
  ${PROJECT_SOURCE_DIR}/include/*.h
  ${PROJECT_SOURCE_DIR}/recorder/*.h
  ${PROJECT_SOURCE_DIR}/platform/*.h
  ${PROJECT_SOURCE_DIR}/platform/host/HostPlatform.h)
list(FILTER OSTREC_PUBLIC_HEADERS EXCLUDE REGEX ".*Internal\\.h$")
install(FILES ${OSTREC_PUBLIC_HEADERS} DESTINATION ${OSTREC_INSTALL_INCLUDEDIR})

install(EXPORT ostrecTargets NAMESPACE ostrec:: DESTINATION ${OSTREC_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ostrecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ostrecConfig.cmake INSTALL_DESTINATION ${OSTREC_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ostrecConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ostrecConfig.cmake ${PROJECT_BINARY_DIR}/ostrecConfigVersion.cmake
  DESTINATION ${OSTREC_INSTALL_CMAKEDIR})
