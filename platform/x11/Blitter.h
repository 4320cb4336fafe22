// The stretch blit of an off-screen picture into one window: scaling and colour conversion with
// libyuv, then a put into the window through MIT-SHM or, where the server has none, plain
// PutImage requests cut to the server's request size.
//
// What its owner (a primary surface) may rely on:
// - Buffers and the SHM segment are kept from one blit to the next and only grow, so once the
//   destination size is stable a blit allocates nothing of its own.
// - A server-side resource (GC, SHM segment) made on an earlier connection is never used
//   again: each blit compares the display's generation with the one it was made under.
// - Blit returns DD_OK, DDERR_SURFACELOST (the connection broke), DDERR_GENERIC (the window
//   is gone or a request was refused), DDERR_UNSUPPORTED (a visual we cannot write) or
//   DDERR_OUTOFMEMORY. It never waits for anything but the server's replies.
// - Not locked: the caller holds the DirectDraw object's lock.
#ifndef KIVPLAT_X11_BLITTER_H
#define KIVPLAT_X11_BLITTER_H

#include "XcbDisplay.h"
#include "kivplat/Win32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivplat {

enum class CSourceFormat { kYV12, kYUY2, kArgb, kAbgr };

// The part of an off-screen surface that is blitted, already offset to the source rectangle.
// For kYV12 plane 0 is Y, 1 is U (Cb), 2 is V (Cr); the packed formats use plane 0 only.
//
// A surface of odd width or height has no place for the last chroma column or row that the
// picture's (width + 1) / 2 x (height + 1) / 2 chroma samples would fill: a YV12 surface
// holds width / 2 x height / 2, and a YUY2 row of odd width ends in a pixel pair without its
// Cr byte. The blit fills what is missing from the nearest sample (neutral grey where there is
// none at all), as a display does, and never reads past what the surface holds.
struct CSourcePicture {
    CSourceFormat format;
    int width;
    int height;
    const std::uint8_t* plane[3];
    int stride[3];
    int chromaColumns = 0; // kYV12: the chroma samples each row of planes 1 and 2 holds
    int chromaRows = 0;    // kYV12: the rows of planes 1 and 2
    bool lastCrMissing = false; // kYUY2: the last pixel pair of each row has no Cr byte
};

// A 64-byte aligned block that only grows.
class CAlignedBuffer {
public:
    CAlignedBuffer() = default;
    ~CAlignedBuffer();
    CAlignedBuffer(const CAlignedBuffer&) = delete;
    CAlignedBuffer& operator=(const CAlignedBuffer&) = delete;

    bool Reserve(std::size_t bytes);
    std::uint8_t* Data() const { return data; }

private:
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
};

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
    enum class CTargetKind { kArgb, kAbgr, kBgra, kRgb24, kRaw, kRgb565 };

    HRESULT PrepareWindow(CXcbDisplay& display, xcb_window_t window);
    HRESULT PrepareTarget(CXcbDisplay& display, int width, int height);
    bool ToArgb(const CSourcePicture& source, std::uint8_t* argb, int argbStride, int width,
                int height);
    void DropShm(CXcbDisplay& display);
    HRESULT PutPlain(CXcbDisplay& display, int visibleX, int visibleY, int visibleWidth,
                     int visibleHeight, int fromX, int fromY);

    // The window the cached GC and pixel layout belong to.
    xcb_window_t cachedWindow = 0;
    std::uint32_t windowGeneration = 0;
    xcb_gcontext_t gc = 0;
    CVisualFormat visual;
    CTargetKind targetKind = CTargetKind::kArgb;
    int bytesPerPixel = 4;

    // The destination image in the window's pixel layout: the SHM segment or `plainTarget`.
    std::uint32_t shmGeneration = 0;
    std::uint32_t shmSegment = 0;
    std::uint8_t* shmAddress = nullptr;
    std::size_t shmBytes = 0;
    bool shmRefused = false;
    CAlignedBuffer plainTarget;
    std::uint8_t* target = nullptr;
    int targetStride = 0;

    CAlignedBuffer argbBuffer;    // ARGB at destination size when the window is not ARGB
    CAlignedBuffer sourceArgb;    // ABGR sources turned to ARGB at source size
    CAlignedBuffer sourceYuv;     // YUY2 sources split into I422 planes at source size
    CAlignedBuffer fullChroma;    // YV12 chroma completed to (w + 1) / 2 x (h + 1) / 2
    CAlignedBuffer scaledYuv;     // YUV planes at destination size
    CAlignedBuffer chunk;         // rows of one plain PutImage
};

} // namespace kivplat

#endif
