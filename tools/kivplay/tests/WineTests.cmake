# SPDX-License-Identifier: MIT
# The Windows player checked under Wine: kivplay.exe, started by this test program from the same
# folder, plays the pattern and y4m clips and its screenshots are read back (stored PNG blocks,
# as the Windows build has no zlib).
add_executable(kivplay_wine_tests ${CMAKE_CURRENT_LIST_DIR}/EndToEndWine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestPng.cpp)
target_link_libraries(kivplay_wine_tests PRIVATE kivplay_core GTest::gtest_main)
target_compile_options(kivplay_wine_tests PRIVATE ${KIV_WARNINGS})
add_dependencies(kivplay_wine_tests kivplay)
add_test(NAME kivplay.wine COMMAND kivplay_wine_tests)
set_tests_properties(kivplay.wine PROPERTIES TIMEOUT 300)
