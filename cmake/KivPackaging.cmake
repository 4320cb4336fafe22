# SPDX-License-Identifier: MIT
# Release archives with CPack, from a configured tree (scripts/package.sh makes them all):
# - Windows: kivrender-VERSION-win32.zip (win64), the installed tree in one folder of that name:
#   bin/, include/, lib/ and share/doc/ (with the Win32 example's source) as docs/visual-cpp.md
#   and docs/windows.md describe them;
# - Linux: the library as Debian packages, libkivrender0 (the library and its documents) and
#   libkivrender-dev (header, import link, pkg-config file, CMake package), whose dependencies
#   dpkg-shlibdeps reads from the library itself; and, in a build with the demo player, kivplay
#   (the player and its manual page), on libkivrender0 of the same version and the FFmpeg
#   libraries it links;
# - a source tarball, kivrender-VERSION.tar.gz (cpack --config CPackSourceConfig.cmake).
set(CPACK_PACKAGE_NAME kivrender)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Video rendering into a host window, paced by the host's playback clock")
set(CPACK_PACKAGE_CONTACT "The kivrender developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME kivrender-${PROJECT_VERSION})
# Build trees, the repository and editors' leftovers stay out of the source tarball.
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.git$" "/\\\\.cache/" "~$" "\\\\.swp$"
    "__pycache__")

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(kiv_package_target win64)
  else()
    set(kiv_package_target win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kivrender-${PROJECT_VERSION}-${kiv_package_target})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkivrender0)
  string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "The shared library libkivrender.so.0: one renderer per video window,\n"
    "drawing pictures of four layouts on X11, each when the host's clock says it\n"
    "is due.")
  # A shlibs file, so that packages of hosts get their dependency on it from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The library's debug information stays in the build tree, as distributions ship it apart.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkivrender-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkivrender0 (= ${PROJECT_VERSION})")
  string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "The public header, the version header, the pkg-config file and the\n"
    "CMake package of libkivrender, to build hosts against it. The header needs\n"
    "nothing but the compiler's own.")
  if(TARGET kivplay)
    list(APPEND CPACK_COMPONENTS_ALL player)
    set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME kivplay)
    set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION video)
    # The library's own package is not installed while this one is made, so dpkg-shlibdeps
    # finds libkivrender.so.0 in the build tree and leaves it to the dependency named here.
    set(CPACK_DEBIAN_PLAYER_PACKAGE_DEPENDS "libkivrender0 (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/module)
    string(CONCAT CPACK_DEBIAN_PLAYER_DESCRIPTION
      "kivplay, the demonstration player of libkivrender, with its manual page:\n"
      "plays a video file decoded by FFmpeg, or a built-in test pattern, into a\n"
      "window of its own through the library. It plays no audio.")
  endif()
endif()

include(CPack)
