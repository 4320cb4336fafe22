# What a host outside this tree builds against: the public header, the library (on Linux one
# shared object with the X11 layer and the framework stand-in inside), a pkg-config file and a
# CMake package.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/Render.h
  ${PROJECT_BINARY_DIR}/include/kivrender_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivrender)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(NOT WIN32)
  install(TARGETS kivrender LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(KIV_LIBRARY_FILE libkivrender.so.0)
  set(KIV_IMPLIB_FILE "")
  # Hosts linked through pkg-config find the library where it was installed, without
  # LD_LIBRARY_PATH. Windows has no run path: its DLLs go beside the program.
  set(KIV_PC_RPATH "-Wl,-rpath,\${libdir} ")
else()
  install(TARGETS kivrender RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(KIV_LIBRARY_FILE kivrender.dll)
  set(KIV_IMPLIB_FILE libkivrender.dll.a)
  set(KIV_PC_RPATH "")
endif()

# Count the levels from the pkgconfig folder up to the prefix, whatever the library folder is.
string(REGEX REPLACE "[^/]+" ".." KIV_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kivrender.pc.in
  ${PROJECT_BINARY_DIR}/kivrender.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivrender.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kivrenderConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kivrenderConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kivrender
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivrenderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kivrenderConfig.cmake
  ${PROJECT_BINARY_DIR}/kivrenderConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kivrender)
