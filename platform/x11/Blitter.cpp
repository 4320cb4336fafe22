// SPDX-License-Identifier: MIT
#include "Blitter.h"

#include "CallJournal.h"
#include "WindowPlace.h"
#include "kivplat/DDraw7.h"

#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

namespace kivplat {

namespace {

int PaddedRowBytes(int width, int bytesPerPixel, int scanlinePadBits) {
    const std::size_t pad = std::size_t(std::max(scanlinePadBits / 8, 1));
    return int(RoundUp(std::size_t(width) * bytesPerPixel, pad));
}

} // namespace

void CBlitter::DropShm(CXcbDisplay& display) {
    if (!segment.address)
        return;
    // A detach is carried out after the puts sent before it, so it may go at once; our own
    // mapping is not what the server reads.
    if (shmGeneration == display.Generation() && !display.Broken()) {
        CSigPipeGuard guard;
        xcb_shm_detach(display.Connection(), segment.id);
        xcb_flush(display.Connection());
    }
    if (segment.mapped)
        munmap(segment.address, segment.bytes);
    else
        shmdt(segment.address);
    segment = CSegment();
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
    placeKnown = false;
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
    placeKnown = false;
    windowGeneration = display.Generation();
    visual = format;
    layout = kind;
    bytesPerPixel = format.bitsPerPixel / 8;
    return DD_OK;
}

bool CBlitter::MakeSegment(CXcbDisplay& display, std::size_t bytes) {
    DropShm(display);
    if (display.HasShmFd() && MemoryFilesAllowed() && MakeFileSegment(display, bytes))
        return true;
    return !display.Broken() && MakeSystemVSegment(display, bytes);
}

bool CBlitter::MakeFileSegment(CXcbDisplay& display, std::size_t bytes) {
    const int fd = memfd_create("kivrender-image", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void* address = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0)
        address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        close(fd);
        return false;
    }
    xcb_connection_t* c = display.Connection();
    const std::uint32_t made = xcb_generate_id(c);
    // libxcb sends the descriptor and closes ours; the mapping keeps the memory.
    const xcb_void_cookie_t attach = xcb_shm_attach_fd_checked(c, made, fd, 1);
    if (!RequestSucceeded(c, attach)) {
        munmap(address, bytes);
        return false;
    }
    display.NoteReply(attach.sequence);
    segment.id = made;
    segment.address = static_cast<std::uint8_t*>(address);
    segment.bytes = bytes;
    segment.mapped = true;
    return true;
}

bool CBlitter::MakeSystemVSegment(CXcbDisplay& display, std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* address = shmat(id, nullptr, 0);
    // Marked for removal at once, while we alone know of it: Linux still lets the server attach
    // a removed segment by its id as long as we are attached, and the system frees it once both
    // sides have detached, which a process killed at any later moment does too.
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1))
        return false;
    xcb_connection_t* c = display.Connection();
    const std::uint32_t made = xcb_generate_id(c);
    const xcb_void_cookie_t attach = xcb_shm_attach_checked(c, made, std::uint32_t(id), 1);
    if (!RequestSucceeded(c, attach)) {
        shmdt(address);
        return false;
    }
    display.NoteReply(attach.sequence);
    segment.id = made;
    segment.address = static_cast<std::uint8_t*>(address);
    segment.bytes = bytes;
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
    useShm = false;
    if (display.HasShm() && !shmRefused && SharedMemoryAllowed()) {
        // Grown with some room, so that a window widening pixel by pixel does not make a new
        // segment for every picture.
        if (segment.bytes >= bytes || MakeSegment(display, bytes + bytes / 8)) {
            useShm = true;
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

bool CBlitter::AskPlace(CXcbDisplay& display, bool closing, std::int32_t* x, std::int32_t* y) {
    xcb_connection_t* c = display.Connection();
    const CWindowPlaceQuestion question = AskWindowPlace(c, display.Root(), cachedWindow, false);
    if (closing)
        display.NotePut(question.translate.sequence); // it stands for the puts before it
    CWindowPlace place;
    bool answered = false;
    const bool known = ReadWindowPlace(c, question, &place, &answered);
    if (answered)
        display.NoteReply(question.translate.sequence);
    if (!known)
        return false;
    *x = place.rootX;
    *y = place.rootY;
    return true;
}

CBlitter::CVisible CBlitter::VisiblePart(const RECT& destination, std::int32_t placeX,
                                         std::int32_t placeY) {
    // The destination in window coordinates, cut where the window begins and where 16-bit
    // request fields end; the server clips the rest to the window.
    const long width = long(destination.right) - destination.left;
    const long height = long(destination.bottom) - destination.top;
    const long left = long(destination.left) - placeX;
    const long top = long(destination.top) - placeY;
    const long visibleLeft = std::max(left, 0L);
    const long visibleTop = std::max(top, 0L);
    const long visibleRight = std::min(left + width, 32767L);
    const long visibleBottom = std::min(top + height, 32767L);
    CVisible visible;
    if (visibleRight <= visibleLeft || visibleBottom <= visibleTop)
        return visible;
    visible.fromX = int(visibleLeft - left);
    visible.fromY = int(visibleTop - top);
    visible.toX = int(visibleLeft);
    visible.toY = int(visibleTop);
    visible.width = int(visibleRight - visibleLeft);
    visible.height = int(visibleBottom - visibleTop);
    return visible;
}

void CBlitter::PutShm(xcb_connection_t* c, const CVisible& visible, int width, int height,
                      int first, int end) const {
    const int top = std::max(first, visible.fromY);
    const int bottom = std::min(end, visible.fromY + visible.height);
    if (visible.width <= 0 || bottom <= top)
        return;
    xcb_shm_put_image(c, cachedWindow, gc, std::uint16_t(width), std::uint16_t(height),
                      std::uint16_t(visible.fromX), std::uint16_t(top),
                      std::uint16_t(visible.width), std::uint16_t(bottom - top),
                      std::int16_t(visible.toX), std::int16_t(visible.toY + top - visible.fromY),
                      visual.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment.id, 0);
    // Sent at once, so that the server copies this band while the lanes convert the next.
    xcb_flush(c);
}

void CBlitter::ExposeUncovered(xcb_connection_t* c, const CVisible& was,
                               const CVisible& now) const {
    if (was.width <= 0)
        return;
    const int left = was.toX, top = was.toY;
    const int right = left + was.width, bottom = top + was.height;
    // `now` as a rectangle that may be empty; the parts of `was` outside it in four strips.
    const int nowLeft = now.width > 0 ? now.toX : right;
    const int nowRight = now.width > 0 ? now.toX + now.width : right;
    const int nowTop = now.width > 0 ? std::clamp(now.toY, top, bottom) : bottom;
    const int nowBottom = now.width > 0 ? std::clamp(now.toY + now.height, nowTop, bottom) : bottom;
    auto clear = [&](int x0, int y0, int x1, int y1) {
        if (x1 > x0 && y1 > y0) // a zero size would reach to the window's edge
            xcb_clear_area(c, 1, cachedWindow, std::int16_t(x0), std::int16_t(y0),
                           std::uint16_t(x1 - x0), std::uint16_t(y1 - y0));
    };
    clear(left, top, right, nowTop);
    clear(left, nowBottom, right, bottom);
    clear(left, nowTop, std::min(right, nowLeft), nowBottom);
    clear(std::max(left, nowRight), nowTop, right, nowBottom);
}

void CBlitter::PutBand(void* context, int first, int end) {
    // On a lane. libxcb locks its connection for every request; SIGPIPE is blocked on the
    // workers, and the caller's lane holds Blit's guard.
    const CBandPut& put = *static_cast<const CBandPut*>(context);
    put.blitter->PutShm(put.connection, put.visible, put.width, put.height, first, end);
}

HRESULT CBlitter::PutPlain(CXcbDisplay& display, const CVisible& visible) {
    if (visible.width <= 0)
        return DD_OK;
    xcb_connection_t* c = display.Connection();
    const int rowBytes = PaddedRowBytes(visible.width, bytesPerPixel, visual.scanlinePad);
    const std::uint32_t room = display.MaxRequestBytes() > 64 ? display.MaxRequestBytes() - 64 : 0;
    const int rowsPerRequest = std::min(visible.height, int(room / std::uint32_t(rowBytes)));
    if (rowsPerRequest < 1)
        return DDERR_UNSUPPORTED;
    // Whole rows of the target can go as they are; a part of a row needs gathering first.
    const bool direct = visible.fromX == 0 && rowBytes == targetStride;
    if (!direct && !chunk.Reserve(std::size_t(rowBytes) * rowsPerRequest))
        return DDERR_OUTOFMEMORY;

    for (int row = 0; row < visible.height; row += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, visible.height - row);
        const std::uint8_t* first = target + std::size_t(visible.fromY + row) * targetStride +
                                    std::size_t(visible.fromX) * bytesPerPixel;
        const std::uint8_t* data = first;
        if (!direct) {
            for (int r = 0; r < rows; ++r)
                std::memcpy(chunk.Data() + std::size_t(r) * rowBytes,
                            first + std::size_t(r) * targetStride,
                            std::size_t(visible.width) * bytesPerPixel);
            data = chunk.Data();
        }
        const std::uint32_t length = std::uint32_t(rowBytes) * std::uint32_t(rows);
        // xcb has written or copied the rows when it returns, so the buffer may be reused.
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, cachedWindow, gc, std::uint16_t(visible.width),
                      std::uint16_t(rows), std::int16_t(visible.toX),
                      std::int16_t(visible.toY + row), 0, visual.depth, length, data);
    }
    return xcb_connection_has_error(c) ? DDERR_SURFACELOST : DD_OK;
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
    auto lost = [&display] { return display.Broken() ? DDERR_SURFACELOST : DDERR_GENERIC; };

    HRESULT result = PrepareWindow(display, window);
    if (FAILED(result))
        return result;
    // Puts of a blit that failed before its end may still be read from the image.
    if (!display.FinishPuts())
        return DDERR_SURFACELOST;
    // A destination that moved means a window that moved: where to is asked before anything
    // is put. Otherwise the window is taken to be where the last blit left it, and the answer
    // that ends this blit tells whether it still was.
    if (!placeKnown || destination.left != lastLeft || destination.top != lastTop) {
        placeKnown = AskPlace(display, false, &placeX, &placeY);
        if (!placeKnown)
            return lost();
    }
    lastLeft = destination.left;
    lastTop = destination.top;
    CVisible visible = VisiblePart(destination, placeX, placeY);

    result = PrepareTarget(display, width, height);
    if (FAILED(result))
        return result;
    CBandPut bandPut{c, this, visible, width, height};
    const CBandSink sink{PutBand, &bandPut};
    const bool converted = converter.Convert(source, width, height, layout, target, targetStride,
                                             useShm ? &sink : nullptr);
    if (converted && !useShm)
        result = PutPlain(display, visible);
    else if (!converted)
        result = DDERR_GENERIC;

    // The answer to a request sent after the puts means that they are carried out.
    for (int round = 0;; ++round) {
        std::int32_t x = 0, y = 0;
        placeKnown = AskPlace(display, true, &x, &y);
        if (FAILED(result))
            return result;
        if (!placeKnown)
            return lost();
        const bool moved = x != placeX || y != placeY;
        placeX = x;
        placeY = y;
        if (!moved || round > 0)
            return DD_OK;
        // The window moved between the last blit and this one's puts: the picture is put again
        // where it belongs, and what only the misplaced one covered is cleared and exposed, for
        // the host to paint as it paints any part of its window that lost its contents.
        const CVisible misplaced = visible;
        visible = VisiblePart(destination, placeX, placeY);
        ExposeUncovered(c, misplaced, visible);
        if (useShm)
            PutShm(c, visible, width, height, 0, height);
        else
            result = PutPlain(display, visible);
    }
}

} // namespace kivplat
