// SPDX-License-Identifier: MIT
// A port of the server's XVideo adaptor, grabbed for one off-screen surface, and the layout the
// adaptor gives an image of that surface's format and size.
//
// What callers may rely on:
// - An adaptor is taken only when it puts images (input and image operations), lists the
//   image format, takes the size (its image encoding's maximum) and draws without a colour key
//   (it has no XV_COLORKEY attribute: a textured adaptor, not an overlay, so nothing of the
//   window's own contents has to be painted a key colour).
// - A port is grabbed for this client alone; when every port of every suitable adaptor is held
//   by someone, Grab answers false and the surface stays in software.
// - The port is asked for BT.601 where it has XV_COLORSPACE, the matrix the software
//   conversion uses too; the value another client had set is put back with the port.
// - Release ungrabs only on the live connection the port was grabbed on, and returns once the
//   server has done it (one round trip), so that another client finds the port free from then
//   on: a port of a broken connection, of one replaced by Reconnect or of a parent process
//   (after fork) went with that connection and is merely forgotten.
// - Not locked: the caller holds the DirectDraw object's lock.
#ifndef KIVPLAT_X11_XV_PORT_H
#define KIVPLAT_X11_XV_PORT_H

#include "XcbDisplay.h"

#include <xcb/xv.h>

#include <cstdint>

namespace kivplat {

// Where the planes of an image lie, as the server's QueryImageAttributes gives them: the image
// size it rounded the asked one to, its bytes and each plane's pitch and offset.
struct CVideoLayout {
    int width = 0;
    int height = 0;
    int planes = 0;
    std::uint32_t bytes = 0;
    std::uint32_t pitch[3] = {};
    std::uint32_t offset[3] = {};
};

class CVideoPort {
public:
    CVideoPort() = default;
    CVideoPort(const CVideoPort&) = delete;
    CVideoPort& operator=(const CVideoPort&) = delete;

    // Grabs a port that puts `fourcc` images of `width` x `height`; false (nothing held) when
    // the server has no such adaptor or no port of it is free.
    bool Grab(CXcbDisplay& display, std::uint32_t fourcc, int width, int height);
    void Release(CXcbDisplay& display);

    bool Held() const { return port != 0; }
    // Held on the connection the display has now.
    bool HeldOn(const CXcbDisplay& display) const {
        return port != 0 && generation == display.Generation();
    }
    xcb_xv_port_t Port() const { return port; }
    // Whether the adaptor draws into windows of `visual`.
    bool TakesVisual(xcb_visualid_t visual) const;
    // The layout of a `fourcc` image of `width` x `height` on this port.
    bool Layout(CXcbDisplay& display, std::uint32_t fourcc, int width, int height,
                CVideoLayout* layout) const;

    static constexpr int kMaxVisuals = 8;

private:
    bool TryAdaptor(CXcbDisplay& display, const xcb_xv_adaptor_info_t& adaptor,
                    std::uint32_t fourcc, int width, int height);
    bool Suits(CXcbDisplay& display, xcb_xv_port_t candidate, std::uint32_t fourcc, int width,
               int height, xcb_atom_t* colorspace) const;

    xcb_xv_port_t port = 0;
    std::uint32_t generation = 0;
    xcb_visualid_t visuals[kMaxVisuals] = {};
    int visualCount = 0;
    // XV_COLORSPACE, where the port has it, and its value before we set it.
    xcb_atom_t colorspaceAtom = 0;
    std::int32_t colorspaceBefore = 0;
};

// The image formats a surface format goes to the adaptor as.
constexpr std::uint32_t kFourccYV12 = 0x32315659; // 'Y','V','1','2'
constexpr std::uint32_t kFourccYUY2 = 0x32595559; // 'Y','U','Y','2'

} // namespace kivplat

#endif
