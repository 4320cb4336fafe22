// SPDX-License-Identifier: MIT
// The stretch blit of an off-screen picture into one window: scaling and colour conversion
// (CPictureConverter, on the worker pool), then a put into the window through MIT-SHM or, where
// the server has none, plain PutImage requests cut to the server's request size.
//
// What its owner (a primary surface) may rely on:
// - Blit returns once the server has carried out the picture's put: a request sent after the
//   puts is answered before it returns, so what anyone draws or reads on the window afterwards,
//   on any connection, comes after the picture. Bands are put as the lanes finish them, so the
//   server copies early bands while later ones are converted and the end waits only for the
//   last band.
// - Where the window is comes from the answer that closes the previous blit: a blit whose
//   destination begins where the last one did puts straight away and so costs one round trip;
//   one whose destination moved, the first onto a window, asks first. When the closing answer
//   shows the window moved meanwhile, the picture is put again where it belongs before Blit
//   returns, and what only the misplaced put covered is cleared with expose events (the host
//   repaints it as any part of its window that lost its contents).
// - Buffers and the SHM segment are kept from one blit to the next and only grow, so once the
//   destination size is stable a blit allocates nothing of its own (libxcb allocates the one
//   answer it hands over).
// - A server-side resource (GC, SHM segment) made on an earlier connection is never used
//   again: each blit compares the display's generation with the one it was made under.
// - The image is a memory file handed to the server where it takes one (nothing of it can
//   outlive the process); otherwise a System V segment, marked for removal right after our own
//   attach and before the server is told of it, so that only a process killed in the two
//   calls that make and attach it could leave one behind.
// - Blit returns DD_OK, DDERR_SURFACELOST (the connection broke), DDERR_GENERIC (the window
//   is gone or a request was refused), DDERR_UNSUPPORTED (a visual we cannot write) or
//   DDERR_OUTOFMEMORY.
// - Not locked: the caller holds the DirectDraw object's lock. The lanes that put bands use
//   the connection only through libxcb's own locking, and only while Blit runs.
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
    // One shared-memory image: the server's segment id and our mapping, of a memory file
    // (mapped) or of a System V segment.
    struct CSegment {
        std::uint32_t id = 0;
        std::uint8_t* address = nullptr;
        std::size_t bytes = 0;
        bool mapped = false;
    };

    // The part of the destination inside the window, in the image's coordinates (from) and
    // the window's (to); empty when none of it is.
    struct CVisible {
        int fromX = 0, fromY = 0, toX = 0, toY = 0, width = 0, height = 0;
    };
    // What the lanes need to put a band of the picture through the segment.
    struct CBandPut {
        xcb_connection_t* connection;
        const CBlitter* blitter;
        CVisible visible;
        int width, height;
    };

    HRESULT PrepareWindow(CXcbDisplay& display, xcb_window_t window);
    HRESULT PrepareTarget(CXcbDisplay& display, int width, int height);
    bool MakeSegment(CXcbDisplay& display, std::size_t bytes);
    bool MakeFileSegment(CXcbDisplay& display, std::size_t bytes);
    bool MakeSystemVSegment(CXcbDisplay& display, std::size_t bytes);
    void DropShm(CXcbDisplay& display);
    // Asks where the window is on the root and waits for the answer: false when the window is
    // gone or the connection broke. A `closing` question is the one after a picture's puts.
    bool AskPlace(CXcbDisplay& display, bool closing, std::int32_t* x, std::int32_t* y);
    static CVisible VisiblePart(const RECT& destination, std::int32_t placeX,
                                std::int32_t placeY);
    static void PutBand(void* context, int first, int end);
    // Clears, with expose events, what `was` covered in the window and `now` does not.
    void ExposeUncovered(xcb_connection_t* c, const CVisible& was, const CVisible& now) const;
    void PutShm(xcb_connection_t* c, const CVisible& visible, int width, int height, int first,
                int end) const;
    HRESULT PutPlain(CXcbDisplay& display, const CVisible& visible);

    // The window the cached GC and pixel layout belong to.
    xcb_window_t cachedWindow = 0;
    std::uint32_t windowGeneration = 0;
    xcb_gcontext_t gc = 0;
    CVisualFormat visual;
    CTargetLayout layout = CTargetLayout::kArgb;
    int bytesPerPixel = 4;

    // Where the window's client area was on the root when the last blit ended, and where
    // that blit's destination began.
    bool placeKnown = false;
    std::int32_t placeX = 0, placeY = 0;
    LONG lastLeft = 0, lastTop = 0;

    // The destination image in the window's pixel layout: the SHM segment or `plainTarget`.
    std::uint32_t shmGeneration = 0;
    CSegment segment;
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
