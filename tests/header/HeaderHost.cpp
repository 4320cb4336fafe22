// SPDX-License-Identifier: MIT
// A host's source file that includes the public headers in the order KIV_HOST_ORDER names and
// touches every declaration a host uses. It is compiled with the warnings hosts turn on, as
// errors, so a warning that our headers cause fails its build. Orders:
//   1  the public headers alone
//   2  a full <windows.h> first (it brings the old winsock.h)
//   3  a lean <windows.h> first
//   4  the public headers first, then <windows.h> and Boost.Asio's sockets
//   5  <winsock2.h> first
//   6  the public headers first, then <winsock2.h> and <windows.h>
#ifndef KIV_HOST_ORDER
#define KIV_HOST_ORDER 1
#endif

#if KIV_HOST_ORDER == 2
#include <windows.h>
#elif KIV_HOST_ORDER == 3
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif KIV_HOST_ORDER == 5
#include <winsock2.h>
#endif

#include <Render.h>
#include <kivrender_version.h>

#if KIV_HOST_ORDER == 4
#include <windows.h>
#include <boost/asio/ip/tcp.hpp>
#elif KIV_HOST_ORDER == 6
#include <winsock2.h>
#include <windows.h>
#endif

#include <cstddef>

// The layout the library reads, whatever markers the header puts on the anonymous struct.
static_assert(offsetof(mediaParam, frameRate) == 2, "frameRate at byte 2");
static_assert(offsetof(mediaParam, timestamp) == 20, "timestamp at byte 20");
static_assert(sizeof(mediaParam) == 24, "mediaParam is 24 bytes");
static_assert(sizeof(enuPixFmt) == 4, "format codes are 32-bit");

namespace {

class CHostClock : public IPlayer {
public:
    unsigned int getPlayTime() override { return 0xFFFFFFFF; }
};

} // namespace

const char* HostVersion()
{
    return KIVRENDER_VERSION_STRING;
}

int ShowOnePicture(HWND window, const unsigned char* picture, unsigned int size)
{
    CHostClock clock;
    CRender render;
    if (render.Init(window, 2, 2, PIXFMT_I420) != 0)
        return -1;
    render.setPlayer(&clock);
    mediaParam timing = {};
    timing.frameRate = 2;
    timing.timestamp = 40;
    render.InputData(picture, size, &timing);
    render.UnInit();
    return KIVRENDER_VERSION_MAJOR + KIVRENDER_VERSION_MINOR + KIVRENDER_VERSION_PATCH;
}
