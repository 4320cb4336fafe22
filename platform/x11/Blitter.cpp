#include "Blitter.h"

#include "CallJournal.h"
#include "kivplat/DDraw7.h"

#include <libyuv.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace kivplat {

CAlignedBuffer::~CAlignedBuffer() { std::free(data); }

bool CAlignedBuffer::Reserve(std::size_t bytes) {
    if (bytes <= capacity)
        return true;
    void* grown = nullptr;
    if (posix_memalign(&grown, 64, bytes) != 0)
        return false;
    std::free(data);
    data = static_cast<std::uint8_t*>(grown);
    capacity = bytes;
    return true;
}

namespace {

int PaddedRowBytes(int width, int bytesPerPixel, int scanlinePadBits) {
    const int pad = std::max(scanlinePadBits / 8, 1);
    const int row = width * bytesPerPixel;
    return (row + pad - 1) / pad * pad;
}

int Half(int n) { return (n + 1) / 2; }

// Copies `haveColumns` x `haveRows` samples to a plane of `columns` x `rows`, repeating the last
// column and row where the destination is larger; neutral chroma where there is no sample.
void CompletePlane(const std::uint8_t* from, int fromStride, int haveColumns, int haveRows,
                   std::uint8_t* to, int columns, int rows) {
    for (int row = 0; row < rows; ++row, to += columns) {
        if (haveColumns <= 0 || haveRows <= 0) {
            std::memset(to, 128, std::size_t(columns));
            continue;
        }
        const std::uint8_t* source = from + std::size_t(std::min(row, haveRows - 1)) * fromStride;
        const int copied = std::min(columns, haveColumns);
        std::memcpy(to, source, std::size_t(copied));
        std::memset(to + copied, source[copied - 1], std::size_t(columns - copied));
    }
}

} // namespace

void CBlitter::DropShm(CXcbDisplay& display) {
    if (!shmAddress)
        return;
    if (shmGeneration == display.Generation() && !display.Broken()) {
        CSigPipeGuard guard;
        xcb_shm_detach(display.Connection(), shmSegment);
        xcb_flush(display.Connection());
    }
    shmdt(shmAddress);
    shmAddress = nullptr;
    shmBytes = 0;
    shmSegment = 0;
}

void CBlitter::Reset(CXcbDisplay& display) {
    DropShm(display);
    if (gc && windowGeneration == display.Generation() && !display.Broken()) {
        CSigPipeGuard guard;
        xcb_free_gc(display.Connection(), gc);
        xcb_flush(display.Connection());
    }
    gc = 0;
    cachedWindow = 0;
    windowGeneration = 0;
    target = nullptr;
}

HRESULT CBlitter::PrepareWindow(CXcbDisplay& display, xcb_window_t window) {
    if (window == cachedWindow && windowGeneration == display.Generation() && gc)
        return DD_OK;
    xcb_connection_t* c = display.Connection();
    if (gc && windowGeneration == display.Generation())
        xcb_free_gc(c, gc);
    gc = 0;
    cachedWindow = 0;

    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto geometryCookie = xcb_get_geometry(c, window);
    auto attributes = TakeReply(c, attributesCookie, xcb_get_window_attributes_reply);
    auto geometry = TakeReply(c, geometryCookie, xcb_get_geometry_reply);
    if (!attributes || !geometry)
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;
    CVisualFormat format;
    if (!display.LookUpVisual(attributes->visual, geometry->depth, &format))
        return DDERR_UNSUPPORTED;
    if (format.visualClass != XCB_VISUAL_CLASS_TRUE_COLOR &&
        format.visualClass != XCB_VISUAL_CLASS_DIRECT_COLOR)
        return DDERR_UNSUPPORTED;

    const bool rgbOrder = format.redMask == 0xFF0000 && format.greenMask == 0xFF00 &&
                          format.blueMask == 0xFF;
    const bool bgrOrder = format.redMask == 0xFF && format.greenMask == 0xFF00 &&
                          format.blueMask == 0xFF0000;
    CTargetKind kind;
    if (format.bitsPerPixel == 32 && rgbOrder)
        kind = format.lsbFirst ? CTargetKind::kArgb : CTargetKind::kBgra;
    else if (format.bitsPerPixel == 32 && bgrOrder && format.lsbFirst)
        kind = CTargetKind::kAbgr;
    else if (format.bitsPerPixel == 24 && rgbOrder && format.lsbFirst)
        kind = CTargetKind::kRgb24;
    else if (format.bitsPerPixel == 24 && bgrOrder && format.lsbFirst)
        kind = CTargetKind::kRaw;
    else if (format.bitsPerPixel == 16 && format.lsbFirst && format.redMask == 0xF800 &&
             format.greenMask == 0x7E0 && format.blueMask == 0x1F)
        kind = CTargetKind::kRgb565;
    else
        return DDERR_UNSUPPORTED;

    const xcb_gcontext_t created = xcb_generate_id(c);
    const std::uint32_t values[] = {0};
    if (!RequestSucceeded(c, xcb_create_gc_checked(c, created, window, XCB_GC_GRAPHICS_EXPOSURES,
                                                   values)))
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;
    gc = created;
    cachedWindow = window;
    windowGeneration = display.Generation();
    visual = format;
    targetKind = kind;
    bytesPerPixel = format.bitsPerPixel / 8;
    return DD_OK;
}

HRESULT CBlitter::PrepareTarget(CXcbDisplay& display, int width, int height) {
    targetStride = PaddedRowBytes(width, bytesPerPixel, visual.scanlinePad);
    const std::size_t bytes = std::size_t(targetStride) * std::size_t(height);

    if (shmAddress && shmGeneration != display.Generation())
        DropShm(display); // the server side went with the old connection
    if (shmGeneration != display.Generation())
        shmRefused = false;

    if (display.HasShm() && !shmRefused && SharedMemoryAllowed()) {
        if (shmAddress && shmBytes >= bytes) {
            target = shmAddress;
            return DD_OK;
        }
        DropShm(display);
        // Grown with some room, so that a window widening pixel by pixel does not make a new
        // segment for every picture.
        const std::size_t size = bytes + bytes / 8;
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id >= 0) {
            void* address = shmat(id, nullptr, 0);
            if (address != reinterpret_cast<void*>(-1)) {
                xcb_connection_t* c = display.Connection();
                const std::uint32_t segment = xcb_generate_id(c);
                const bool attached =
                    RequestSucceeded(c, xcb_shm_attach_checked(c, segment, std::uint32_t(id), 1));
                shmctl(id, IPC_RMID, nullptr); // freed once both sides have detached
                if (attached) {
                    shmAddress = static_cast<std::uint8_t*>(address);
                    shmBytes = size;
                    shmSegment = segment;
                    shmGeneration = display.Generation();
                    target = shmAddress;
                    return DD_OK;
                }
                shmdt(address);
                if (display.Broken())
                    return DDERR_SURFACELOST;
            } else {
                shmctl(id, IPC_RMID, nullptr);
            }
        }
        // A server on another host, or one out of segments: plain puts from now on.
        shmRefused = true;
        shmGeneration = display.Generation();
    }
    if (!plainTarget.Reserve(bytes))
        return DDERR_OUTOFMEMORY;
    target = plainTarget.Data();
    return DD_OK;
}

bool CBlitter::ToArgb(const CSourcePicture& source, std::uint8_t* argb, int argbStride,
                      int width, int height) {
    const bool sameSize = source.width == width && source.height == height;
    switch (source.format) {
    case CSourceFormat::kYV12: {
        const std::uint8_t* u = source.plane[1];
        const std::uint8_t* v = source.plane[2];
        int uStride = source.stride[1], vStride = source.stride[2];
        const int sourceChromaWidth = Half(source.width), sourceChromaHeight = Half(source.height);
        if (source.chromaColumns < sourceChromaWidth || source.chromaRows < sourceChromaHeight) {
            const std::size_t planeBytes = std::size_t(sourceChromaWidth) * sourceChromaHeight;
            if (!fullChroma.Reserve(2 * planeBytes))
                return false;
            std::uint8_t* fullU = fullChroma.Data();
            std::uint8_t* fullV = fullU + planeBytes;
            CompletePlane(u, uStride, source.chromaColumns, source.chromaRows, fullU,
                          sourceChromaWidth, sourceChromaHeight);
            CompletePlane(v, vStride, source.chromaColumns, source.chromaRows, fullV,
                          sourceChromaWidth, sourceChromaHeight);
            u = fullU;
            v = fullV;
            uStride = vStride = sourceChromaWidth;
        }
        if (sameSize)
            return libyuv::I420ToARGB(source.plane[0], source.stride[0], u, uStride, v, vStride,
                                      argb, argbStride, width, height) == 0;
        const int chromaWidth = Half(width), chromaHeight = Half(height);
        const std::size_t lumaBytes = std::size_t(width) * height;
        const std::size_t chromaBytes = std::size_t(chromaWidth) * chromaHeight;
        if (!scaledYuv.Reserve(lumaBytes + 2 * chromaBytes))
            return false;
        std::uint8_t* y = scaledYuv.Data();
        std::uint8_t* scaledU = y + lumaBytes;
        std::uint8_t* scaledV = scaledU + chromaBytes;
        if (libyuv::I420Scale(source.plane[0], source.stride[0], u, uStride, v, vStride,
                              source.width, source.height, y, width, scaledU, chromaWidth,
                              scaledV, chromaWidth, width, height, libyuv::kFilterBilinear) != 0)
            return false;
        return libyuv::I420ToARGB(y, width, scaledU, chromaWidth, scaledV, chromaWidth, argb,
                                  argbStride, width, height) == 0;
    }
    case CSourceFormat::kYUY2: {
        if (sameSize && !source.lastCrMissing)
            return libyuv::YUY2ToARGB(source.plane[0], source.stride[0], argb, argbStride, width,
                                      height) == 0;
        // Split into 4:2:2 planes, where a missing last Cr can be filled in; scaling those moves
        // half the bytes that scaling ARGB would.
        const int sourceChroma = Half(source.width);
        const std::size_t sourceLuma = std::size_t(source.width) * source.height;
        const std::size_t sourceChromaBytes = std::size_t(sourceChroma) * source.height;
        if (!sourceYuv.Reserve(sourceLuma + 2 * sourceChromaBytes))
            return false;
        std::uint8_t* sy = sourceYuv.Data();
        std::uint8_t* su = sy + sourceLuma;
        std::uint8_t* sv = su + sourceChromaBytes;
        if (libyuv::YUY2ToI422(source.plane[0], source.stride[0], sy, source.width, su,
                               sourceChroma, sv, sourceChroma, source.width, source.height) != 0)
            return false;
        if (source.lastCrMissing) {
            for (int row = 0; row < source.height; ++row) {
                std::uint8_t* cr = sv + std::size_t(row) * sourceChroma;
                cr[sourceChroma - 1] = sourceChroma > 1 ? cr[sourceChroma - 2] : 128;
            }
        }
        if (sameSize)
            return libyuv::I422ToARGB(sy, source.width, su, sourceChroma, sv, sourceChroma, argb,
                                      argbStride, width, height) == 0;
        const int chromaWidth = Half(width);
        const std::size_t lumaBytes = std::size_t(width) * height;
        const std::size_t chromaBytes = std::size_t(chromaWidth) * height;
        if (!scaledYuv.Reserve(lumaBytes + 2 * chromaBytes))
            return false;
        std::uint8_t* y = scaledYuv.Data();
        std::uint8_t* u = y + lumaBytes;
        std::uint8_t* v = u + chromaBytes;
        if (libyuv::I422Scale(sy, source.width, su, sourceChroma, sv, sourceChroma, source.width,
                              source.height, y, width, u, chromaWidth, v, chromaWidth, width,
                              height, libyuv::kFilterBilinear) != 0)
            return false;
        return libyuv::I422ToARGB(y, width, u, chromaWidth, v, chromaWidth, argb, argbStride,
                                  width, height) == 0;
    }
    case CSourceFormat::kArgb:
    case CSourceFormat::kAbgr: {
        const std::uint8_t* pixels = source.plane[0];
        int stride = source.stride[0];
        if (source.format == CSourceFormat::kAbgr) {
            const int rowBytes = source.width * 4;
            if (!sourceArgb.Reserve(std::size_t(rowBytes) * source.height))
                return false;
            if (libyuv::ABGRToARGB(pixels, stride, sourceArgb.Data(), rowBytes, source.width,
                                   source.height) != 0)
                return false;
            pixels = sourceArgb.Data();
            stride = rowBytes;
        }
        if (sameSize)
            return libyuv::ARGBCopy(pixels, stride, argb, argbStride, width, height) == 0;
        return libyuv::ARGBScale(pixels, stride, source.width, source.height, argb, argbStride,
                                 width, height, libyuv::kFilterBilinear) == 0;
    }
    }
    return false;
}

HRESULT CBlitter::PutPlain(CXcbDisplay& display, int visibleX, int visibleY, int visibleWidth,
                           int visibleHeight, int fromX, int fromY) {
    xcb_connection_t* c = display.Connection();
    const int rowBytes = PaddedRowBytes(visibleWidth, bytesPerPixel, visual.scanlinePad);
    const std::uint32_t room = display.MaxRequestBytes() > 64 ? display.MaxRequestBytes() - 64 : 0;
    const int rowsPerRequest = std::min(visibleHeight, int(room / std::uint32_t(rowBytes)));
    if (rowsPerRequest < 1)
        return DDERR_UNSUPPORTED;
    // Whole rows of the target can go as they are; a part of a row needs gathering first.
    const bool direct = fromX == 0 && rowBytes == targetStride;
    if (!direct && !chunk.Reserve(std::size_t(rowBytes) * rowsPerRequest))
        return DDERR_OUTOFMEMORY;

    xcb_void_cookie_t last{};
    for (int row = 0; row < visibleHeight; row += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, visibleHeight - row);
        const std::uint8_t* first =
            target + std::size_t(fromY + row) * targetStride + std::size_t(fromX) * bytesPerPixel;
        const std::uint8_t* data = first;
        if (!direct) {
            for (int r = 0; r < rows; ++r)
                std::memcpy(chunk.Data() + std::size_t(r) * rowBytes,
                            first + std::size_t(r) * targetStride,
                            std::size_t(visibleWidth) * bytesPerPixel);
            data = chunk.Data();
        }
        const std::uint32_t length = std::uint32_t(rowBytes) * std::uint32_t(rows);
        const std::int16_t x = std::int16_t(visibleX), y = std::int16_t(visibleY + row);
        // Only the last request is checked: errors come in order, so it answers for the rest.
        if (row + rows >= visibleHeight)
            last = xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, cachedWindow, gc,
                                         std::uint16_t(visibleWidth), std::uint16_t(rows), x, y, 0,
                                         visual.depth, length, data);
        else
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, cachedWindow, gc,
                          std::uint16_t(visibleWidth), std::uint16_t(rows), x, y, 0, visual.depth,
                          length, data);
    }
    if (!RequestSucceeded(c, last))
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;
    return DD_OK;
}

HRESULT CBlitter::Blit(CXcbDisplay& display, xcb_window_t window, const RECT& destination,
                       const CSourcePicture& source) {
    const int width = destination.right - destination.left;
    const int height = destination.bottom - destination.top;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return DDERR_INVALIDPARAMS;
    if (display.Broken())
        return DDERR_SURFACELOST;
    CSigPipeGuard guard;
    xcb_connection_t* c = display.Connection();

    HRESULT result = PrepareWindow(display, window);
    if (FAILED(result))
        return result;
    // Where the window is now is asked first and read after the conversion, so that the round
    // trip overlaps the work.
    const CWindowPlaceRequest placeRequest = AskWindowPlace(c, display.Root(), window);
    xcb_flush(c);

    result = PrepareTarget(display, width, height);
    if (SUCCEEDED(result)) {
        bool converted;
        if (targetKind == CTargetKind::kArgb) {
            converted = ToArgb(source, target, targetStride, width, height);
        } else {
            const int argbStride = width * 4;
            converted = argbBuffer.Reserve(std::size_t(argbStride) * height) &&
                        ToArgb(source, argbBuffer.Data(), argbStride, width, height);
            const std::uint8_t* argb = argbBuffer.Data();
            if (converted) {
                switch (targetKind) {
                case CTargetKind::kAbgr:
                    converted = libyuv::ARGBToABGR(argb, argbStride, target, targetStride, width,
                                                   height) == 0;
                    break;
                case CTargetKind::kBgra:
                    converted = libyuv::ARGBToBGRA(argb, argbStride, target, targetStride, width,
                                                   height) == 0;
                    break;
                case CTargetKind::kRgb24:
                    converted = libyuv::ARGBToRGB24(argb, argbStride, target, targetStride, width,
                                                    height) == 0;
                    break;
                case CTargetKind::kRaw:
                    converted = libyuv::ARGBToRAW(argb, argbStride, target, targetStride, width,
                                                  height) == 0;
                    break;
                case CTargetKind::kRgb565:
                    converted = libyuv::ARGBToRGB565(argb, argbStride, target, targetStride, width,
                                                     height) == 0;
                    break;
                case CTargetKind::kArgb:
                    break;
                }
            }
        }
        if (!converted)
            result = DDERR_GENERIC;
    }

    CWindowPlace place;
    const bool placed = ReadWindowPlace(c, placeRequest, &place);
    if (FAILED(result))
        return result;
    if (!placed)
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;

    // The destination in window coordinates, cut to the window: the server would clip the
    // rest anyway, and 16-bit request fields could not carry it.
    const long left = long(destination.left) - place.rootX;
    const long top = long(destination.top) - place.rootY;
    const long visibleLeft = std::max(left, 0L);
    const long visibleTop = std::max(top, 0L);
    const long visibleRight = std::min(left + width, long(place.width));
    const long visibleBottom = std::min(top + height, long(place.height));
    if (visibleRight <= visibleLeft || visibleBottom <= visibleTop)
        return DD_OK;
    const int fromX = int(visibleLeft - left), fromY = int(visibleTop - top);
    const int visibleWidth = int(visibleRight - visibleLeft);
    const int visibleHeight = int(visibleBottom - visibleTop);

    if (target != shmAddress)
        return PutPlain(display, int(visibleLeft), int(visibleTop), visibleWidth, visibleHeight,
                        fromX, fromY);
    // Checked, so that the segment is free for the next picture once this returns.
    if (!RequestSucceeded(c, xcb_shm_put_image_checked(
                                 c, window, gc, std::uint16_t(width), std::uint16_t(height),
                                 std::uint16_t(fromX), std::uint16_t(fromY),
                                 std::uint16_t(visibleWidth), std::uint16_t(visibleHeight),
                                 std::int16_t(visibleLeft), std::int16_t(visibleTop), visual.depth,
                                 XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shmSegment, 0)))
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;
    return DD_OK;
}

} // namespace kivplat
