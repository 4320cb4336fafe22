# SPDX-License-Identifier: MIT
# What both mingw-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR and
# KIV_MINGW_TRIPLET first. The posix thread flavour of the compiler, so that std::thread exists
# for the tests; everything is linked statically, so no program or DLL we build needs the
# compiler's own DLLs. Hosts outside the tree may use these files too (docs/windows.md).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KIV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_TRIPLET}-windres)

# Everything for the target comes from the cross compiler's own tree, never from the build
# machine's /usr; the prefixes a project names in CMAKE_PREFIX_PATH (an installed kivrender for
# Windows, say) hold target files too, so they are searched as well.
set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine from the build tree (Debian's wine runs 32- and 64-bit programs).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
