# Installs the header, the shared library, a pkg-config file and a CMake
# package (find_package(mpaenc) gives mpaenc::mpaenc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS mpaenc EXPORT mpaencTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/mpaenc DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT mpaencTargets NAMESPACE mpaenc::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpaenc)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mpaencConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mpaencConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpaenc)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mpaencConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mpaencConfig.cmake
  ${PROJECT_BINARY_DIR}/mpaencConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpaenc)

configure_file(${PROJECT_SOURCE_DIR}/cmake/mpaenc.pc.in ${PROJECT_BINARY_DIR}/mpaenc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mpaenc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
