// SPDX-License-Identifier: MIT
// Test control of the X11 platform layer: a journal of every layer call and a fault plan.
// For tests only: it exists in the test build of the layer (kivplatform_testing), never in the
// one linked into the library, and the renderer never includes this header.
//
// - The journal records each call of Win32.h and DDraw7.h (and each interface method) in
//   order, as one line: the call's name, then its main arguments, e.g.
//   "Lock flags=0x21", "Blt dst=10,20,330,260 src=0,0,320,240 flags=0x1000000",
//   "SetCooperativeLevel flags=0x8", "CreateSolidBrush colour=0x312c29".
//   Lines start with the call's name followed by a space or the end of the line.
//   The lines, exactly (hexadecimal in lower case with 0x, rectangles as L,T,R,B or "null",
//   windows as their X id):
//     DirectDrawCreateEx
//     SetCooperativeLevel flags=0x8
//     CreateSurface caps=0x200                      (caps 0x0 when DDSD_CAPS is not set)
//     CreateSurface caps=0x4040 fourcc=0x32315659 w=320 h=240
//     CreateSurface caps=0x4040 rgb=32 w=320 h=240  (fourcc= or rgb= only with
//                                                     DDSD_PIXELFORMAT, w=/h= only with their
//                                                     flags; "CreateSurface" for a null one)
//     CreateClipper flags=0x0
//     SetHWnd flags=0x0 window=0x200001             GetHWnd
//     SetClipper clipper=set | SetClipper clipper=null
//     Lock flags=0x21                               (" rect=L,T,R,B" appended for a rectangle)
//     Unlock
//     Blt dst=L,T,R,B src=L,T,R,B flags=0x1000000
//     Restore surface=primary | Restore surface=offscreen
//     Release object=surface | object=clipper | object=directdraw
//     IsWindow window=0x200001        GetWindowRect window=0x200001
//     GetClientRect window=0x200001   InvalidateRect window=0x200001 rect=0,0,320,240 erase=1
//     GetDC window=0x200001           ReleaseDC window=0x200001
//     CreateSolidBrush colour=0x312c29
//     FillRect rect=0,0,320,240       DeleteObject        Sleep ms=5
//   The journal keeps the last 32768 lines.
// - The fault plan makes a named call fail before it does anything. A planned fault is
//   recorded in the journal as usual (the call was made), then the planned result returned.
// - State is process-wide and guarded, so a test may drive a renderer from another thread.
#ifndef KIVPLAT_TEST_CONTROL_H
#define KIVPLAT_TEST_CONTROL_H

#include "kivplat/Win32.h"

#include <string>
#include <vector>

namespace kivplat {

void JournalClear();
std::vector<std::string> JournalLines();
// Only the names (the first word of each line), in order.
std::vector<std::string> JournalCalls();

// The next calls of `call` number nth, nth+1, ... nth+count-1 (counted from now, 1-based) fail
// with `result`. `call` is a journal name: "DirectDrawCreateEx", "SetCooperativeLevel",
// "CreateSurface", "CreateClipper", "SetHWnd", "SetClipper", "Lock", "Unlock", "Blt",
// "Restore", "GetWindowRect", "GetDC", ... For calls whose result is not an HRESULT, any
// planned fault makes them fail in their own way (FALSE, null handle, 0). Release is recorded
// but never fails: a fault planned for it is used up and ignored. Sleep cannot fail either.
void FailCall(const char* call, HRESULT result, int nth = 1, int count = 1);
// From now on Lock and Blt on every surface report DDERR_SURFACELOST, as after a display mode
// change, until the primary surface is restored.
void ReportSurfacesLost();
// The next `times` Blt calls report DDERR_WASSTILLDRAWING before the blit is done.
void BltBusy(int times);
// Whether blits may use MIT-SHM where the server offers it (default true); false makes them use
// plain PutImage requests, the way a server without the extension is drawn to.
void AllowSharedMemory(bool allowed);
// Whether shared images may be memory files handed to the server where it takes them (default
// true); false makes them System V segments, as with a server that takes no descriptors.
void AllowMemoryFiles(bool allowed);
// How many lanes (threads, the blitting one included) a blit's scaling and conversion uses,
// whatever the picture's size: 1 does it all on the blitting thread; 0 (the default) as many
// as the machine offers (at most 8) and the picture's size pays for.
void SetBlitLanes(int lanes);
// Whether off-screen surfaces made from now on may go through the server's XVideo adaptor
// (default true); false keeps them in software, as on a server without one.
void AllowVideo(bool allowed);
// The XVideo ports the process holds now (grabbed for a surface and not yet given up, on any
// connection), and how many pictures went through one since the process began (never reset).
int VideoPortsHeld();
int VideoPuts();
// The next `times` XVideo puts are refused by the server's answer `errorCode` as if the server
// had sent it (an X error code: 11 BadAlloc, 8 BadMatch, 10 BadAccess, or an XVideo error such
// as a port another client took), after the put itself was sent.
void RefuseVideoPuts(unsigned errorCode, int times = 1);
// Forgets every planned fault (ReportSurfacesLost, BltBusy and RefuseVideoPuts included).
void ClearFaults();
// How often the layer has tried to reach a display server since the process began: every
// xcb_connect it made, whether for a new DirectDraw object, a Restore of a broken connection
// or the window calls' shared connection. Never reset; tests count differences.
int ConnectAttempts();
// How many windows the window calls are watching for their place: those bound to a clipper
// whose DestroyNotify has not been read yet.
int WatchedWindows();

} // namespace kivplat

#endif
