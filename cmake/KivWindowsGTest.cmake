# SPDX-License-Identifier: MIT
# GoogleTest for Windows targets, built with the cross compiler from Debian's googletest source
# package, so that the same test sources run under Wine. Provides the targets find_package(GTest)
# gives on Linux.
set(KIV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS ${KIV_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's source is missing: install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${KIV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(kiv_gt gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${kiv_gt})
    add_library(GTest::${kiv_gt} ALIAS ${kiv_gt})
  endif()
endforeach()
# Listing a test program's cases means running it under Wine: do that when the tests run (with
# the prefix and display they need), never during the build.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
