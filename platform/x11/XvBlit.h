// SPDX-License-Identifier: MIT
// The XVideo peer of the blitter (BlitPeer.h): the surface's own YUV image handed to the
// server's adaptor (XvShmPutImage), which converts and scales it into the window; nothing of
// the picture is converted on our side.
//
// What the blitter may rely on, beyond BlitPeer.h:
// - Takes(...) tells whether a blit can go this way: the source's image is usable on this
//   connection, the adaptor draws on the window's visual and the destination's corner fits the
//   request's 16-bit fields (the server clips the rest of it to the window).
// - Prepare copies the surface's planes into the image unless the image is the surface's
//   memory; it never fails. Put and PutAgain send one checked put each and return DD_OK.
// - Refused looks for the server's refusal of the last put among what the closing answer
//   brought in before it (errors of unchecked requests wait in the connection's queue, which
//   the display drains and drops anyway), so a picture that was put allocates nothing for it.
//   On a refusal the surface's image is marked refused (the surface leaves the path after the
//   blit) and true is returned, once.
// - It holds nothing on the server of its own: the port and the image are the surface's.
#ifndef KIVPLAT_X11_XV_BLIT_H
#define KIVPLAT_X11_XV_BLIT_H

#include "BlitPeer.h"
#include "XvImage.h"

#include <cstdint>

namespace kivplat {

class CXvBlit final : public CBlitPeer {
public:
    CXvBlit() = default;
    CXvBlit(const CXvBlit&) = delete;
    CXvBlit& operator=(const CXvBlit&) = delete;

    static bool Takes(const CXcbDisplay& display, const CBlitWindow& window,
                      const CBlitSource& source, const CPlacement& place);

    HRESULT Prepare(CXcbDisplay& display, const CBlitWindow& window, const CBlitSource& source,
                    const CPlacement& place) override;
    HRESULT Put(CXcbDisplay& display, const CBlitWindow& window, const CBlitSource& source,
                const CPlacement& place) override;
    HRESULT PutAgain(CXcbDisplay& display, const CBlitWindow& window,
                     const CPlacement& place) override;
    bool Refused(xcb_connection_t* c) override;
    void Reset(CXcbDisplay& display) override;

private:
    void Send(const CBlitWindow& window, const CPlacement& place);

    // The image and rectangle of the blit under way, and its last put while unanswered.
    CVideoImage* video = nullptr;
    RECT rect{};
    std::uint32_t putSequence = 0;
    bool putPending = false;
};

} // namespace kivplat

#endif
