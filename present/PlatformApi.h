// SPDX-License-Identifier: MIT
// The one place that picks where the DirectDraw 7 and Win32 names come from: the system's
// headers on Windows, our X11 layer elsewhere. Nothing above this header knows which.
#ifndef KIVRENDER_PLATFORM_API_H
#define KIVRENDER_PLATFORM_API_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <ddraw.h>
#else
#include "kivplat/DDraw7.h"
#include "kivplat/Win32.h"
#endif

#endif
