// SPDX-License-Identifier: MIT
#include "Blitter.h"

#include "CallJournal.h"
#include "WindowPlace.h"
#include "kivplat/DDraw7.h"

#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace kivplat {

namespace {

int PaddedRowBytes(int width, int bytesPerPixel, int scanlinePadBits) {
    const int pad = std::max(scanlinePadBits / 8, 1);
    const int row = width * bytesPerPixel;
    return (row + pad - 1) / pad * pad;
}

} // namespace

void CBlitter::DropSegment(CXcbDisplay& display, CSegment& segment) {
    if (!segment.address)
        return;
    // A detach is carried out after the puts sent before it, so it may go at once; our own
    // mapping is not what the server reads.
    if (shmGeneration == display.Generation() && !display.Broken()) {
        CSigPipeGuard guard;
        xcb_shm_detach(display.Connection(), segment.id);
        xcb_flush(display.Connection());
    }
    shmdt(segment.address);
    segment = CSegment();
}

void CBlitter::DropShm(CXcbDisplay& display) {
    for (CSegment& segment : segments)
        DropSegment(display, segment);
    segmentInUse = -1;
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
    CTargetLayout kind;
    if (format.bitsPerPixel == 32 && rgbOrder)
        kind = format.lsbFirst ? CTargetLayout::kArgb : CTargetLayout::kBgra;
    else if (format.bitsPerPixel == 32 && bgrOrder && format.lsbFirst)
        kind = CTargetLayout::kAbgr;
    else if (format.bitsPerPixel == 24 && rgbOrder && format.lsbFirst)
        kind = CTargetLayout::kRgb24;
    else if (format.bitsPerPixel == 24 && bgrOrder && format.lsbFirst)
        kind = CTargetLayout::kRaw;
    else if (format.bitsPerPixel == 16 && format.lsbFirst && format.redMask == 0xF800 &&
             format.greenMask == 0x7E0 && format.blueMask == 0x1F)
        kind = CTargetLayout::kRgb565;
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
    layout = kind;
    bytesPerPixel = format.bitsPerPixel / 8;
    return DD_OK;
}

bool CBlitter::MakeSegment(CXcbDisplay& display, CSegment& segment, std::size_t bytes) {
    DropSegment(display, segment);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t* c = display.Connection();
    const std::uint32_t made = xcb_generate_id(c);
    const xcb_void_cookie_t attach = xcb_shm_attach_checked(c, made, std::uint32_t(id), 1);
    const bool attached = RequestSucceeded(c, attach);
    shmctl(id, IPC_RMID, nullptr); // freed once both sides have detached
    if (!attached) {
        shmdt(address);
        return false;
    }
    display.NoteReply(attach.sequence);
    segment.id = made;
    segment.address = static_cast<std::uint8_t*>(address);
    segment.bytes = bytes;
    segment.putPending = false;
    return true;
}

HRESULT CBlitter::PrepareTarget(CXcbDisplay& display, int width, int height) {
    targetStride = PaddedRowBytes(width, bytesPerPixel, visual.scanlinePad);
    const std::size_t bytes = std::size_t(targetStride) * std::size_t(height);

    if (shmGeneration != display.Generation()) {
        // The server side went with the old connection.
        DropShm(display);
        shmRefused = false;
        shmGeneration = display.Generation();
    }
    segmentInUse = -1;
    if (display.HasShm() && !shmRefused && SharedMemoryAllowed()) {
        // Not the segment of the last put: the server may still be reading that one.
        const bool firstIsNewer =
            segments[0].putPending &&
            (!segments[1].putPending ||
             std::int32_t(segments[0].lastPut - segments[1].lastPut) > 0);
        const int chosen = firstIsNewer ? 1 : 0;
        CSegment& segment = segments[chosen];
        // Grown with some room, so that a window widening pixel by pixel does not make a new
        // segment for every picture.
        if (segment.bytes >= bytes || MakeSegment(display, segment, bytes + bytes / 8)) {
            segmentInUse = chosen;
            target = segment.address;
            return DD_OK;
        }
        if (display.Broken())
            return DDERR_SURFACELOST;
        // A server on another host, or one out of segments: plain puts from now on.
        shmRefused = true;
        DropShm(display);
    }
    if (!plainTarget.Reserve(bytes))
        return DDERR_OUTOFMEMORY;
    target = plainTarget.Data();
    return DD_OK;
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
        // xcb has written or copied the rows when it returns, so the buffer may be reused.
        last = xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, cachedWindow, gc,
                             std::uint16_t(visibleWidth), std::uint16_t(rows), x, y, 0,
                             visual.depth, length, data);
    }
    display.NotePut(last.sequence);
    xcb_flush(c);
    if (xcb_connection_has_error(c))
        return DDERR_SURFACELOST;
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
    // Where the window is now, asked first and read after the conversion so that the round
    // trip overlaps the work (WindowPlace.h).
    const CWindowPlaceQuestion question = AskWindowPlace(c, display.Root(), window, false);
    xcb_flush(c);
    CWindowPlace place;
    bool placeKnown = false, placeRead = false;
    auto readPlace = [&] {
        if (placeRead)
            return;
        placeRead = true;
        placeKnown = ReadWindowPlace(c, question, &place);
        if (placeKnown)
            display.NoteReply(question.translate.sequence);
    };

    result = PrepareTarget(display, width, height);
    if (SUCCEEDED(result)) {
        // A segment still read by a put that no answer has followed yet (after a failed blit):
        // this blit's answer comes after that put, so once read it frees the segment.
        if (segmentInUse >= 0 && segments[segmentInUse].putPending &&
            !display.Carried(segments[segmentInUse].lastPut))
            readPlace();
        if (!converter.Convert(source, width, height, layout, target, targetStride))
            result = DDERR_GENERIC;
    }
    readPlace();
    if (FAILED(result))
        return result;
    if (!placeKnown)
        return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC;

    // The destination in window coordinates, cut where the window begins and where 16-bit
    // request fields end; the server clips the rest to the window.
    const long left = long(destination.left) - place.rootX;
    const long top = long(destination.top) - place.rootY;
    const long visibleLeft = std::max(left, 0L);
    const long visibleTop = std::max(top, 0L);
    const long visibleRight = std::min(left + width, 32767L);
    const long visibleBottom = std::min(top + height, 32767L);
    if (visibleRight <= visibleLeft || visibleBottom <= visibleTop)
        return DD_OK;
    const int fromX = int(visibleLeft - left), fromY = int(visibleTop - top);
    const int visibleWidth = int(visibleRight - visibleLeft);
    const int visibleHeight = int(visibleBottom - visibleTop);

    if (segmentInUse < 0)
        return PutPlain(display, int(visibleLeft), int(visibleTop), visibleWidth, visibleHeight,
                        fromX, fromY);
    CSegment& segment = segments[segmentInUse];
    const xcb_void_cookie_t put = xcb_shm_put_image(
        c, window, gc, std::uint16_t(width), std::uint16_t(height), std::uint16_t(fromX),
        std::uint16_t(fromY), std::uint16_t(visibleWidth), std::uint16_t(visibleHeight),
        std::int16_t(visibleLeft), std::int16_t(visibleTop), visual.depth,
        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment.id, 0);
    segment.lastPut = put.sequence;
    segment.putPending = true;
    display.NotePut(put.sequence);
    xcb_flush(c);
    return xcb_connection_has_error(c) ? DDERR_SURFACELOST : DD_OK;
}

} // namespace kivplat
