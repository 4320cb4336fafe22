# SPDX-License-Identifier: MIT
# Finds what the library builds against. On Linux everything comes from Debian's packages; the
# Windows toolchain files point FFmpeg and Boost at the cross-built copies instead.
find_package(PkgConfig REQUIRED)

if(WIN32)
  # A libavutil cross-built for this target and an include directory holding only Boost's
  # headers: cmake/KivWindows.cmake.
  include(KivWindows)
else()
  pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET GLOBAL libavutil)
  add_library(kiv_avutil ALIAS PkgConfig::AVUTIL)
  find_package(Boost 1.74 REQUIRED)
  add_library(kiv_boost INTERFACE IMPORTED GLOBAL)
  target_link_libraries(kiv_boost INTERFACE Boost::headers)
  target_compile_definitions(kiv_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-shm xcb-xv)
  # libyuv ships no pkg-config file.
  find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
  find_library(LIBYUV_LIBRARY yuv REQUIRED)
  add_library(kiv_yuv UNKNOWN IMPORTED GLOBAL)
  set_target_properties(kiv_yuv PROPERTIES IMPORTED_LOCATION ${LIBYUV_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})
endif()
