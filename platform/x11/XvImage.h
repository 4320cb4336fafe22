// SPDX-License-Identifier: MIT
// The XVideo image of one YUV off-screen surface: a port grabbed for it and the image in memory
// shared with the server (ShmImage.h), which the adaptor converts and scales into a window.
//
// What the surface may rely on:
// - Make succeeds only with a port held and the image attached on the display's connection;
//   otherwise nothing is left of it and the surface stays in software.
// - Only an image of exactly the surface's size is made: the adaptor samples past the
//   picture's edge when it scales, and an image it rounded up (an odd width or height) would
//   have it sample rows and columns that hold nothing of the picture.
// - Shared() tells whether the image's planes lie exactly as the surface's layout says
//   (OffscreenMemory.h): the image is asked for at the surface's pitch, so that its rows are
//   as wide as the pitch and the picture is the part of them the surface is wide. The
//   surface's memory is then the image itself (Data()), handed out by Lock and put without a
//   copy. Otherwise the surface keeps its memory and each put copies its planes in first
//   (CopyIn), byte for byte.
// - Usable(display) is false once the connection it was made on is gone or replaced, and once
//   a put was refused (MarkRefused). Drop gives the port and the server's side back on a live
//   connection (ServerResource.h), forgets them otherwise, and lets go of the memory: a
//   surface whose memory is the image moves its picture out first.
// - After fork() the memory is shared with the parent: the child's surface moves its picture
//   into memory of its own before it writes to it (Surface.cpp).
// - Not locked: the caller holds the DirectDraw object's lock.
#ifndef KIVPLAT_X11_XV_IMAGE_H
#define KIVPLAT_X11_XV_IMAGE_H

#include "OffscreenMemory.h"
#include "ShmImage.h"
#include "XvPort.h"
#include "kivplat/Win32.h"

#include <cstdint>

namespace kivplat {

class CVideoImage {
public:
    CVideoImage() = default;
    CVideoImage(const CVideoImage&) = delete;
    CVideoImage& operator=(const CVideoImage&) = delete;

    // For a YV12 or YUY2 surface of `width` x `height` laid out as `surface`.
    bool Make(CXcbDisplay& display, const CSurfaceLayout& surface, int width, int height);
    void Drop(CXcbDisplay& display);

    bool Usable(const CXcbDisplay& display) const {
        return !refused && port.HeldOn(display) && image.MadeOn(display);
    }
    bool Shared() const { return shared; }
    std::uint8_t* Data() const { return image.Address(); }
    bool TakesVisual(xcb_visualid_t visual) const { return port.TakesVisual(visual); }
    // The adaptor refused a put: the surface is to leave the path.
    void MarkRefused() { refused = true; }
    bool Refused() const { return refused; }

    // Before each put from a shared image: repeats the picture's last column into the one past
    // it, the first byte of the row's padding, which the host does not write; the adaptor's
    // scaling at the right edge then blends the picture with itself, as the software path's
    // does.
    void PadEdges();
    // Before each put from an image that is not the surface's memory: copies the surface's
    // planes in, each row filled to its pitch with the row's last byte and rows the surface has
    // no place for (an odd last chroma row or column) from their neighbours.
    void CopyIn(const std::uint8_t* memory);
    // Sends the put of `source` (surface coordinates) to `x`, `y`, `width` x `height` of
    // `window` (window coordinates). Unchecked, so that libxcb keeps nothing for it: a refusal
    // is an error in the connection's queue once a later request was answered.
    xcb_void_cookie_t Put(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc,
                          const RECT& source, int x, int y, int width, int height) const;

private:
    CVideoPort port;
    CShmImage image;
    std::uint32_t fourcc = 0;
    CSurfaceLayout surface;
    int surfaceWidth = 0, surfaceHeight = 0;
    CVideoLayout layout;
    bool shared = false;
    bool refused = false;
};

} // namespace kivplat

#endif
