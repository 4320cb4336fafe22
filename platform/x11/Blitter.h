// SPDX-License-Identifier: MIT
// The stretch blit of an off-screen picture into one window: scaling and colour conversion
// (CPictureConverter, on the worker pool), then a put into the window through MIT-SHM or, where
// the server has none, plain PutImage requests cut to the server's request size.
//
// What its owner (a primary surface) may rely on:
// - A blit asks the server one thing and waits for one answer: where the window is. The question
//   goes out before the conversion and the answer is read after it. Puts are not waited for:
//   two SHM segments are used in turn, and a segment is written again only once an answer the
//   server sent after its last put has been read (which every blit's own question gives), so
//   the server copies one picture while the next is converted. A picture is thus on its way,
//   not necessarily drawn, when Blit returns; CXcbDisplay::FinishPuts waits for it.
// - Buffers and SHM segments are kept from one blit to the next and only grow, so once the
//   destination size is stable a blit allocates nothing of its own (libxcb allocates the one
//   answer it hands over).
// - A server-side resource (GC, SHM segment) made on an earlier connection is never used
//   again: each blit compares the display's generation with the one it was made under.
// - Blit returns DD_OK, DDERR_SURFACELOST (the connection broke), DDERR_GENERIC (the window
//   is gone or a request was refused), DDERR_UNSUPPORTED (a visual we cannot write) or
//   DDERR_OUTOFMEMORY. A put refused later (the window destroyed between the answer and the
//   put) costs only that picture; the next blit finds the window gone.
// - Not locked: the caller holds the DirectDraw object's lock.
#ifndef KIVPLAT_X11_BLITTER_H
#define KIVPLAT_X11_BLITTER_H

#include "PictureConverter.h"
#include "XcbDisplay.h"
#include "kivplat/Win32.h"

#include <cstddef>
#include <cstdint>

namespace kivplat {

class CBlitter {
public:
    CBlitter() = default;
    ~CBlitter() = default;
    CBlitter(const CBlitter&) = delete;
    CBlitter& operator=(const CBlitter&) = delete;

    // Puts `source` stretched to `destination` (root coordinates) into `window`.
    HRESULT Blit(CXcbDisplay& display, xcb_window_t window, const RECT& destination,
                 const CSourcePicture& source);
    // Gives up server-side resources while the connection still lives; call before the
    // display closes.
    void Reset(CXcbDisplay& display);

    // Largest destination side accepted: X coordinates and sizes are 16-bit.
    static constexpr int kMaxSide = 16384;

private:
    // One shared-memory image: the server's segment id and our mapping, and the put that last
    // read it (the sequence number of that request).
    struct CSegment {
        std::uint32_t id = 0;
        std::uint8_t* address = nullptr;
        std::size_t bytes = 0;
        std::uint32_t lastPut = 0;
        bool putPending = false;
    };

    HRESULT PrepareWindow(CXcbDisplay& display, xcb_window_t window);
    HRESULT PrepareTarget(CXcbDisplay& display, int width, int height);
    bool MakeSegment(CXcbDisplay& display, CSegment& segment, std::size_t bytes);
    void DropSegment(CXcbDisplay& display, CSegment& segment);
    void DropShm(CXcbDisplay& display);
    HRESULT PutPlain(CXcbDisplay& display, int visibleX, int visibleY, int visibleWidth,
                     int visibleHeight, int fromX, int fromY);

    // The window the cached GC and pixel layout belong to.
    xcb_window_t cachedWindow = 0;
    std::uint32_t windowGeneration = 0;
    xcb_gcontext_t gc = 0;
    CVisualFormat visual;
    CTargetLayout layout = CTargetLayout::kArgb;
    int bytesPerPixel = 4;

    // The destination image in the window's pixel layout: a SHM segment or `plainTarget`.
    std::uint32_t shmGeneration = 0;
    CSegment segments[2];
    int segmentInUse = -1; // the segment of this blit; -1 for plain puts
    bool shmRefused = false;
    CAlignedBuffer plainTarget;
    std::uint8_t* target = nullptr;
    int targetStride = 0;

    CPictureConverter converter;
    CAlignedBuffer chunk; // rows of one plain PutImage
};

} // namespace kivplat

#endif
