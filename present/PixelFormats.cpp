// SPDX-License-Identifier: MIT
#include "PixelFormats.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_HAVE_SSSE3_PATH 1
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the RGB expansion builds 32-bit surface words in little-endian order");

namespace {

void FillOffscreenDesc(DDSURFACEDESC2* description, int width, int height)
{
    std::memset(description, 0, sizeof(*description));
    description->dwSize = sizeof(DDSURFACEDESC2);
    description->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    // Stored unchanged, as Init received them: a display refuses what it cannot hold.
    description->dwHeight = static_cast<DWORD>(height);
    description->dwWidth = static_cast<DWORD>(width);
    description->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    description->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
}

void FillYUVDesc(DDSURFACEDESC2* description, int width, int height, DWORD fourCC)
{
    FillOffscreenDesc(description, width, height);
    description->ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
    description->ddpfPixelFormat.dwFourCC = fourCC;
    // 8 for YUY2 too: what displays expect of a four-character-code surface here.
    description->ddpfPixelFormat.dwYUVBitCount = 8;
}

void CopyRows(std::uint8_t* destination, std::int32_t destinationStep, const std::uint8_t* source,
              std::int32_t sourceStep, std::uint32_t rowBytes, std::uint32_t rows)
{
    if (rowBytes == 0 || rows == 0)
        return;
    if (static_cast<std::int64_t>(destinationStep) == rowBytes &&
        static_cast<std::int64_t>(sourceStep) == rowBytes) {
        std::memcpy(destination, source, static_cast<std::size_t>(rowBytes) * rows);
        return;
    }
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::memcpy(destination, source, rowBytes);
        destination += destinationStep;
        source += sourceStep;
    }
}

// Wine's display (its OpenGL renderer) reads a YV12 surface as a texture of the surface's
// width, with the chroma rows in pairs: it takes each odd chroma row from half the surface's
// width into the pair's row, not from half the pitch, where DirectDraw lays it. Where the pitch
// is wider than the picture, what it reads first there is the padding behind the even row. That
// padding gets the odd row's first samples (the picture's row after it, or the even row's own
// last sample when there is none), so such a reader sees the odd row's colours, shifted by at
// most the padding's width, instead of whatever the memory held. A display that reads the
// layout as written never looks at these bytes.
//
// One chroma plane: `rows` rows of `width` samples, then behind each even row, up to the
// chroma pitch, that padding, each row's bytes in order. The picture's plane is `sourceWidth`
// by `sourceRows` samples, at least as large.
void CopyChromaPlane(std::uint8_t* plane, std::int32_t chromaPitch, const std::uint8_t* source,
                     std::int32_t sourceStride, std::uint32_t width, std::uint32_t rows,
                     std::uint32_t sourceWidth, std::uint32_t sourceRows)
{
    if (sourceWidth == 0 || chromaPitch <= static_cast<std::int64_t>(width)) {
        CopyRows(plane, chromaPitch, source, sourceStride, width, rows);
        return;
    }
    const std::uint32_t padding = static_cast<std::uint32_t>(chromaPitch) - width;
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::memcpy(plane, source, width);
        if (y % 2 == 0) {
            std::uint8_t* pad = plane + width;
            if (y + 1 < sourceRows) {
                const std::uint8_t* next = source + sourceStride;
                const std::uint32_t copied = padding < sourceWidth ? padding : sourceWidth;
                std::memcpy(pad, next, copied);
                std::memset(pad + copied, next[sourceWidth - 1], padding - copied);
            } else {
                std::memset(pad, source[sourceWidth - 1], padding);
            }
        }
        plane += chromaPitch;
        source += sourceStride;
    }
}

inline std::uint32_t LoadWord(const std::uint8_t* p)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

inline void StoreWord(std::uint8_t* p, std::uint32_t word) { std::memcpy(p, &word, sizeof(word)); }

// Four pixels from twelve source bytes with three word loads; the top byte of every surface
// word is 0. Sequential stores only: surface memory may be write-combined. This is the plain
// form every faster path must match byte for byte.
void ExpandRowPlain(std::uint8_t* d, const std::uint8_t* s, std::uint32_t width)
{
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4, s += 12, d += 16) {
        const std::uint32_t w0 = LoadWord(s);
        const std::uint32_t w1 = LoadWord(s + 4);
        const std::uint32_t w2 = LoadWord(s + 8);
        StoreWord(d, w0 & 0x00FFFFFFu);
        StoreWord(d + 4, (w0 >> 24) | ((w1 & 0x0000FFFFu) << 8));
        StoreWord(d + 8, (w1 >> 16) | ((w2 & 0x000000FFu) << 16));
        StoreWord(d + 12, w2 >> 8);
    }
    for (; x < width; ++x, s += 3, d += 4)
        StoreWord(d, static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
                         static_cast<std::uint32_t>(s[2]) << 16);
}

#if KIV_HAVE_SSSE3_PATH
// Sixteen pixels a step: four byte shuffles spread 48 source bytes over 64 surface bytes,
// with 0 in every fourth. Every load stays inside the step's 48 bytes, so the last step of a
// row reads nothing behind it.
__attribute__((target("ssse3"))) void ExpandRowSSSE3(std::uint8_t* d, const std::uint8_t* s,
                                                    std::uint32_t width)
{
    const __m128i head = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i tail = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16, s += 48, d += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 24));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(a, head));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_shuffle_epi8(b, head));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_shuffle_epi8(c, head));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_shuffle_epi8(e, tail));
    }
    ExpandRowPlain(d, s, width - x);
}
#endif

} // namespace

void MakeYV12SurfaceDesc(DDSURFACEDESC2* description, int width, int height)
{
    FillYUVDesc(description, width, height, MAKEFOURCC('Y', 'V', '1', '2'));
}

void MakeYUY2SurfaceDesc(DDSURFACEDESC2* description, int width, int height)
{
    FillYUVDesc(description, width, height, MAKEFOURCC('Y', 'U', 'Y', '2'));
}

void MakeRGB32SurfaceDesc(DDSURFACEDESC2* description, int width, int height)
{
    FillOffscreenDesc(description, width, height);
    description->ddpfPixelFormat.dwFlags = DDPF_RGB;
    description->ddpfPixelFormat.dwRGBBitCount = 32;
    // A display refuses an RGB format without channel masks. These say where the expansion
    // puts each byte: B in bits 0-7, G in 8-15, R in 16-23.
    description->ddpfPixelFormat.dwRBitMask = 0x00FF0000u;
    description->ddpfPixelFormat.dwGBitMask = 0x0000FF00u;
    description->ddpfPixelFormat.dwBBitMask = 0x000000FFu;
}

void CopyYV12(std::uint8_t* surface, const PlaneSet* planes, std::uint32_t width,
              std::uint32_t height, std::int32_t pitch)
{
    CopyRows(surface, pitch, planes->plane[0], planes->stride[0], width, height);

    // The surface's chroma planes round down: an odd last column or row of the picture's
    // chroma has no place in them and is left out.
    const std::uint32_t chromaHeight = height / 2;
    const std::uint32_t chromaWidth = width / 2;
    const std::int32_t chromaPitch = pitch / 2;
    std::uint8_t* const crPlane = surface + static_cast<std::ptrdiff_t>(height) * pitch;
    std::uint8_t* const cbPlane = crPlane + static_cast<std::ptrdiff_t>(chromaHeight) * chromaPitch;
    // The picture's own chroma planes are (width + 1) / 2 by (height + 1) / 2.
    const std::uint32_t sourceWidth = (width + 1) / 2, sourceRows = (height + 1) / 2;
    CopyChromaPlane(crPlane, chromaPitch, planes->plane[2], planes->stride[2], chromaWidth,
                    chromaHeight, sourceWidth, sourceRows);
    CopyChromaPlane(cbPlane, chromaPitch, planes->plane[1], planes->stride[1], chromaWidth,
                    chromaHeight, sourceWidth, sourceRows);
}

void CopyYUY2(std::uint8_t* surface, const PlaneSet* planes, std::uint32_t width,
              std::uint32_t height, std::int32_t pitch)
{
    CopyRows(surface, pitch, planes->plane[0], planes->stride[0], 2 * width, height);
}

void ExpandRGB24ToRGB32(std::uint8_t* surface, const PlaneSet* planes, std::uint32_t width,
                        std::uint32_t height, std::int32_t pitch)
{
    // Rows start on whole 32-bit pixels whatever pitch the surface reports.
    const std::int32_t rowStep = pitch & ~3;
    const std::uint8_t* source = planes->plane[0];
    void (*expandRow)(std::uint8_t*, const std::uint8_t*, std::uint32_t) = ExpandRowPlain;
#if KIV_HAVE_SSSE3_PATH
    if (__builtin_cpu_supports("ssse3"))
        expandRow = ExpandRowSSSE3;
#endif
    for (std::uint32_t y = 0; y < height; ++y) {
        expandRow(surface, source, width);
        surface += rowStep;
        source += planes->stride[0];
    }
}
