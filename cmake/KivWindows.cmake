# SPDX-License-Identifier: MIT
# Windows (mingw-w64) builds: where libavutil, Boost and GoogleTest come from, and how programs
# link. Included by KivDependencies when the target is Windows.
#
# libavutil is cross-built once per machine from Debian's FFmpeg source package by
# scripts/build-avutil-mingw.sh into ~/.cache/kivrender; the script returns at once when the
# cached copy is complete. Point KIV_AVUTIL_PREFIX elsewhere to use another build.

if(NOT KIV_MINGW_TRIPLET)
  message(FATAL_ERROR "Windows builds use cmake/toolchain-<triplet>.cmake (presets win32, win64)")
endif()

set(KIV_AVUTIL_PREFIX "" CACHE PATH "libavutil cross-built for this target (empty: the cached build)")
if(KIV_AVUTIL_PREFIX)
  set(kiv_avutil_prefix ${KIV_AVUTIL_PREFIX})
else()
  message(STATUS "libavutil for ${KIV_MINGW_TRIPLET}: the cached build (built now if missing)")
  # The script's stderr is left to stream: the steps of a first build show as they happen.
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-avutil-mingw.sh ${KIV_MINGW_TRIPLET}
    OUTPUT_VARIABLE kiv_avutil_out
    RESULT_VARIABLE kiv_avutil_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT kiv_avutil_result EQUAL 0)
    message(FATAL_ERROR "building libavutil for ${KIV_MINGW_TRIPLET} failed (see above)")
  endif()
  string(REGEX REPLACE ".*\n" "" kiv_avutil_prefix "${kiv_avutil_out}")
endif()
file(GLOB kiv_avutil_dll ${kiv_avutil_prefix}/bin/avutil-*.dll)
if(NOT kiv_avutil_dll OR NOT EXISTS ${kiv_avutil_prefix}/lib/libavutil.dll.a)
  message(FATAL_ERROR "no libavutil DLL and import library under ${kiv_avutil_prefix}")
endif()
message(STATUS "libavutil: ${kiv_avutil_dll}")

# An include directory with Boost's headers and nothing else, so that no other header of the
# build machine's /usr/include can reach the cross compiler.
set(KIV_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include CACHE PATH
    "include directory holding only boost/ (made by the build)")
if(NOT EXISTS ${KIV_BOOST_INCLUDE}/boost/asio/streambuf.hpp)
  if(NOT EXISTS /usr/include/boost/asio/streambuf.hpp)
    message(FATAL_ERROR "Boost.Asio headers missing: install libboost-dev")
  endif()
  file(MAKE_DIRECTORY ${KIV_BOOST_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${KIV_BOOST_INCLUDE}/boost SYMBOLIC)
endif()

# Programs, the DLL and libavutil side by side, so that Wine finds every DLL beside the program.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(COPY ${kiv_avutil_dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

# A plain `new` gets what HeapAlloc aligns to (MEMORY_ALLOCATION_ALIGNMENT: 8 on 32-bit, 16 on
# 64-bit); only a type that needs more may take the aligned forms. g++ on i686-mingw assumes 16
# for plain `new`, so 32-bit code is built to assume 8, as Visual C++ x86 does
# (module/ProcessHeap.cpp holds the two together).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-faligned-new=8>)
endif()

# Test programs carry their compiler runtime inside, like the DLL, so they need no DLL from the
# compiler either.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")

# kivplay's PNG writer uses zlib where the target has one (Debian: libz-mingw-w64-dev) and
# writes stored blocks otherwise. Without one, nothing needs saying about it.
if(NOT DEFINED CMAKE_DISABLE_FIND_PACKAGE_ZLIB)
  find_package(ZLIB QUIET)
  if(NOT ZLIB_FOUND)
    set(CMAKE_DISABLE_FIND_PACKAGE_ZLIB TRUE)
  endif()
endif()

add_library(kiv_avutil SHARED IMPORTED GLOBAL)
set_target_properties(kiv_avutil PROPERTIES
  IMPORTED_IMPLIB ${kiv_avutil_prefix}/lib/libavutil.dll.a
  IMPORTED_LOCATION ${kiv_avutil_dll}
  INTERFACE_INCLUDE_DIRECTORIES ${kiv_avutil_prefix}/include)
add_library(kiv_boost INTERFACE IMPORTED GLOBAL)
target_include_directories(kiv_boost SYSTEM INTERFACE ${KIV_BOOST_INCLUDE})
# Windows Vista (6.0) is the oldest system the module declares, so nothing may assume newer APIs.
target_compile_definitions(kiv_boost INTERFACE BOOST_ASIO_NO_DEPRECATED _WIN32_WINNT=0x0600)
