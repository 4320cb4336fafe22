# SPDX-License-Identifier: MIT
# What a host outside this tree builds against: the public header, the library (on Linux one
# shared object with the X11 layer and the framework stand-in inside; on Windows the DLL, the
# libavutil DLL it imports and the import libraries of mingw-w64 and Visual C++ hosts), a
# pkg-config file and a CMake package.
#
# Two components, for the Linux packages (cmake/KivPackaging.cmake): runtime, what a program
# needs to run (the library, the licence and the documents), and development, what building a
# host needs besides. The demo player is a third, player (tools/kivplay).
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/Render.h
  ${PROJECT_BINARY_DIR}/include/kivrender_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivrender COMPONENT development)
set(kiv_documents LICENSE CHANGELOG.md README.md docs/api.md)
if(WIN32)
  list(APPEND kiv_documents docs/visual-cpp.md docs/windows.md)
endif()
list(TRANSFORM kiv_documents PREPEND ${PROJECT_SOURCE_DIR}/)
install(FILES ${kiv_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
if(WIN32)
  # The Win32 example's source, which the Windows documents build against this tree: the tree
  # and the release archive made from it are all a Windows developer needs to follow them.
  install(FILES ${PROJECT_SOURCE_DIR}/examples/win32/host.cpp
    ${PROJECT_SOURCE_DIR}/examples/win32/CMakeLists.txt
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/win32 COMPONENT development)
endif()

if(NOT WIN32)
  install(TARGETS kivrender LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development)
  set(kiv_config_platform linux)
  set(KIV_LIBRARY_FILE libkivrender.so.0)
  # No run path in the pkg-config file: where a host looks for the library at run time is the
  # host's choice (or the system's, for a library in its paths).
  set(KIV_PC_LIBRARY "-lkivrender")
else()
  # bin/: the DLL and the libavutil it imports, the two files a program ships beside itself,
  # and the DLL's debug information. lib/: the import libraries, libkivrender.dll.a for
  # mingw-w64 hosts and, where llvm-dlltool made it, kivrender.lib for Visual C++ hosts.
  install(TARGETS kivrender RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(FILES $<TARGET_FILE:kivrender>.debug $<TARGET_FILE:kiv_avutil>
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  set(KIV_MSVC_IMPLIB_FILE "")
  if(KIV_MSVC_IMPLIB)
    install(FILES ${KIV_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    get_filename_component(KIV_MSVC_IMPLIB_FILE ${KIV_MSVC_IMPLIB} NAME)
  endif()
  set(kiv_config_platform windows)
  set(KIV_LIBRARY_FILE kivrender.dll)
  set(KIV_IMPLIB_FILE libkivrender.dll.a)
  get_target_property(kiv_avutil_location kiv_avutil IMPORTED_LOCATION)
  get_filename_component(KIV_AVUTIL_FILE ${kiv_avutil_location} NAME)
  # By file name, so that a host linked with -static still takes the import library (-static
  # makes -lkivrender look for a static libkivrender.a only).
  set(KIV_PC_LIBRARY "-l:${KIV_IMPLIB_FILE}")
endif()

# Count the levels from the pkgconfig folder up to the prefix, whatever the library folder is.
string(REGEX REPLACE "[^/]+" ".." KIV_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kivrender.pc.in
  ${PROJECT_BINARY_DIR}/kivrender.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivrender.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The package of the platform built for, naming only the files this tree installs.
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/kivrenderConfig-${kiv_config_platform}.cmake.in
  ${PROJECT_BINARY_DIR}/kivrenderConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kivrender
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR)
# Before 1.0 a minor release may change what hosts build against, so a host asking for 0.2
# takes a 0.2 release and nothing else; from 1.0 on, any later release of the same major version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(kiv_version_compatibility SameMinorVersion)
else()
  set(kiv_version_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kivrenderConfigVersion.cmake
  COMPATIBILITY ${kiv_version_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/kivrenderConfig.cmake
  ${PROJECT_BINARY_DIR}/kivrenderConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kivrender COMPONENT development)
