// SPDX-License-Identifier: MIT
// The software peer of the blitter (BlitPeer.h): the picture scaled and converted into the
// window's pixel layout on our side (CPictureConverter, on the worker pool), then put into the
// window through MIT-SHM or, where the server has none, plain PutImage requests cut to the
// server's request size. It takes any source and any window the converter can write.
//
// What the blitter may rely on, beyond BlitPeer.h:
// - Through MIT-SHM, bands are put as the lanes finish them, so the server copies early bands
//   while later ones are converted and the closing answer waits only for the last band.
// - The converted image and the shared-memory image are kept from one blit to the next and
//   only grow, so once the destination size is stable a blit allocates nothing.
// - A server that refuses shared memory (one on another host, one out of segments) gets plain
//   puts until the connection is replaced; the picture is put either way.
// - Prepare returns DD_OK, DDERR_SURFACELOST or DDERR_OUTOFMEMORY; Put and PutAgain DD_OK,
//   DDERR_GENERIC (the conversion refused), DDERR_UNSUPPORTED (a request size too small for
//   a row), DDERR_OUTOFMEMORY or DDERR_SURFACELOST.
// - The lanes that put bands use the connection only through libxcb's own locking, and only
//   while Put runs.
#ifndef KIVPLAT_X11_SOFTWARE_BLIT_H
#define KIVPLAT_X11_SOFTWARE_BLIT_H

#include "BlitPeer.h"
#include "PictureConverter.h"
#include "ShmImage.h"

#include <cstdint>

namespace kivplat {

class CSoftwareBlit final : public CBlitPeer {
public:
    CSoftwareBlit() = default;
    CSoftwareBlit(const CSoftwareBlit&) = delete;
    CSoftwareBlit& operator=(const CSoftwareBlit&) = delete;

    HRESULT Prepare(CXcbDisplay& display, const CBlitWindow& window, const CBlitSource& source,
                    const CPlacement& place) override;
    HRESULT Put(CXcbDisplay& display, const CBlitWindow& window, const CBlitSource& source,
                const CPlacement& place) override;
    HRESULT PutAgain(CXcbDisplay& display, const CBlitWindow& window,
                     const CPlacement& place) override;
    void Reset(CXcbDisplay& display) override;

private:
    // What the lanes need to put a band of the picture through the image.
    struct CBandPut {
        xcb_connection_t* connection;
        xcb_window_t window;
        xcb_gcontext_t gc;
        std::uint8_t depth;
        std::uint32_t segment;
        CVisible visible;
        int width, height;
    };

    static void PutBand(void* context, int first, int end);
    static void PutShm(const CBandPut& put, int first, int end);
    CBandPut BandPut(const CBlitWindow& window, const CPlacement& place) const;
    HRESULT PutPlain(CXcbDisplay& display, const CBlitWindow& window, const CVisible& visible);

    // The destination image in the window's pixel layout: the shared image or `plainTarget`.
    std::uint32_t shmGeneration = 0;
    CShmImage image;
    bool useShm = false;
    bool shmRefused = false;
    CAlignedBuffer plainTarget;
    std::uint8_t* target = nullptr;
    int targetStride = 0;

    CPictureConverter converter;
    CAlignedBuffer chunk; // rows of one plain PutImage
};

} // namespace kivplat

#endif
