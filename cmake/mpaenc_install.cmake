# SPDX-License-Identifier: BSD-2-Clause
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

# The .pc file finds the prefix from its own place, so an installed tree stays
# usable wherever `cmake --install --prefix` put it or it was moved to.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(MPAENC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(MPAENC_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(MPAENC_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH _pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
  set(MPAENC_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
  set(MPAENC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(MPAENC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/mpaenc.pc.in ${PROJECT_BINARY_DIR}/mpaenc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mpaenc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
