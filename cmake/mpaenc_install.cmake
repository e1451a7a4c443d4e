# SPDX-License-Identifier: BSD-2-Clause
# Installs the header, the shared library, a pkg-config file, a CMake package
# (find_package(mpaenc) gives mpaenc::mpaenc), the command-line encoder with
# its manual page and the GStreamer plugin, into whatever prefix
# `cmake --install --prefix` names. Components: lib (the shared library),
# dev (header, link name, pkg-config file, CMake package), cli (mpaenc and
# its manual page), gst (the plugin).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS mpaenc EXPORT mpaencTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/mpaenc DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# Windows: beside libmpaenc.dll.a (MinGW), the MSVC import library and the
# module-definition file it was made from.
if(WIN32)
  install(FILES $<TARGET_FILE_DIR:mpaenc>/mpaenc.lib ${PROJECT_SOURCE_DIR}/src/mpaenc.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

install(EXPORT mpaencTargets NAMESPACE mpaenc::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpaenc COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mpaencConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mpaencConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpaenc)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mpaencConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mpaencConfig.cmake
  ${PROJECT_BINARY_DIR}/mpaencConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpaenc COMPONENT dev)

# The .pc file carries plain absolute paths of the prefix it is installed
# to, so it is written at install time, when that prefix is known
# (`--prefix` may differ from CMAKE_INSTALL_PREFIX at configure time).
# Version and description are filled now; the prefix then.
set(MPAENC_PC_PREFIX "@MPAENC_PC_PREFIX@")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MPAENC_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(MPAENC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(MPAENC_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(MPAENC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/mpaenc.pc.in ${PROJECT_BINARY_DIR}/mpaenc.pc.in @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(_pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
  set(MPAENC_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/mpaenc.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/mpaenc.pc\" @ONLY)
  file(INSTALL DESTINATION \"${_pc_destination}\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/pkgconfig/mpaenc.pc\")
  " COMPONENT dev)

# The installed programs find the library through a run path relative to
# their own place ($ORIGIN), so a private prefix needs neither ldconfig nor
# LD_LIBRARY_PATH. Distribution packages turn it off with
# -DCMAKE_SKIP_INSTALL_RPATH=ON (the library is then in a system folder).
if(TARGET mpaenc_cli)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_cli_rpath "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH _bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
    set(_cli_rpath "$ORIGIN/${_bin_to_lib}")
  endif()
  set_target_properties(mpaenc_cli PROPERTIES INSTALL_RPATH "${_cli_rpath}")
  install(TARGETS mpaenc_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
  if(EXISTS ${PROJECT_SOURCE_DIR}/docs/mpaenc.1)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/mpaenc.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  endif()
endif()

# The plugin goes to the GStreamer plugin folder of the prefix,
# <libdir>/gstreamer-1.0; its run path ($ORIGIN/..) reaches the library.
if(TARGET gstmpaenc)
  install(TARGETS gstmpaenc LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0
    COMPONENT gst)
endif()
