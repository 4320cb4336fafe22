# SPDX-License-Identifier: MIT
# What a host outside this tree builds against: the public header, the library (on Linux one
# shared object with the X11 layer and the framework stand-in inside; on Windows the DLL, the
# libavutil DLL it imports and the import libraries of mingw-w64 and Visual C++ hosts), a
# pkg-config file and a CMake package.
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
  set(KIV_PC_LIBRARY "-lkivrender")
  set(KIV_PC_CFLAGS "")
else()
  # bin/: the DLL and the libavutil it imports, the two files a program ships beside itself,
  # and the DLL's debug information. lib/: the import libraries, libkivrender.dll.a for
  # mingw-w64 hosts and, where llvm-dlltool made it, kivrender.lib for Visual C++ hosts.
  install(TARGETS kivrender RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES $<TARGET_FILE:kivrender>.debug $<TARGET_FILE:kiv_avutil>
    DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(KIV_MSVC_IMPLIB)
    install(FILES ${KIV_MSVC_IMPLIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  set(KIV_LIBRARY_FILE kivrender.dll)
  set(KIV_IMPLIB_FILE libkivrender.dll.a)
  get_target_property(kiv_avutil_location kiv_avutil IMPORTED_LOCATION)
  get_filename_component(KIV_AVUTIL_FILE ${kiv_avutil_location} NAME)
  set(KIV_PC_RPATH "")
  # By file name, so that a host linked with -static still takes the import library (-static
  # makes -lkivrender look for a static libkivrender.a only).
  set(KIV_PC_LIBRARY "-l:${KIV_IMPLIB_FILE}")

  # The public header includes Boost.Asio's streambuf, and the host must compile it with the
  # Boost the DLL was built with (the object's layout depends on it). The tree carries a
  # directory holding only a link to those headers, as the build's own boost-include does: a
  # cross compiler may not see the build machine's /usr/include, which would shadow its own C
  # headers. Where the link does not resolve (the tree copied to Windows), the CMake package
  # looks for the host's Boost instead.
  set(KIV_BOOST_LINK_DIR ${CMAKE_INSTALL_DATADIR}/kivrender/boost-include)
  file(REAL_PATH ${KIV_BOOST_INCLUDE}/boost kiv_boost_headers)
  install(CODE "
    set(kiv_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KIV_BOOST_LINK_DIR}/boost\")
    message(STATUS \"Installing: \${kiv_link} -> ${kiv_boost_headers}\")
    get_filename_component(kiv_link_dir \"\${kiv_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${kiv_link_dir}\")
    file(CREATE_LINK \"${kiv_boost_headers}\" \"\${kiv_link}\" SYMBOLIC)
  ")
  set(KIV_PC_CFLAGS " -isystem \${prefix}/${KIV_BOOST_LINK_DIR}")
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
