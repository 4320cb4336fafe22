// SPDX-License-Identifier: MIT
// Stand-in for the system header when include/Render.h is compiled in the Visual C++ ABI
// without a Windows SDK (HeaderFace.cpp): the one type the public header takes from it, declared
// as the SDK declares window handles (a pointer to a distinct struct per handle type).
#ifndef KIVRENDER_STAND_IN_WINDOWS_H
#define KIVRENDER_STAND_IN_WINDOWS_H

struct HWND__ {
    int unused;
};
typedef struct HWND__* HWND;

#endif
