// SPDX-License-Identifier: MIT
#include "SoftwareBlit.h"

#include "CallJournal.h"
#include "kivplat/DDraw7.h"

#include <xcb/shm.h>

#include <algorithm>
#include <cstring>

namespace kivplat {

void CSoftwareBlit::Reset(CXcbDisplay& display) {
    image.Drop(display);
    target = nullptr;
}

HRESULT CSoftwareBlit::Prepare(CXcbDisplay& display, const CBlitWindow& window,
                               const CBlitSource&, const CPlacement& place) {
    targetStride = PaddedRowBytes(place.width, window.visual);
    const std::size_t bytes = std::size_t(targetStride) * std::size_t(place.height);

    if (shmGeneration != display.Generation()) {
        // The server side went with the old connection.
        image.Drop(display);
        shmRefused = false;
        shmGeneration = display.Generation();
    }
    useShm = false;
    if (display.SharedMemoryUsable() && !shmRefused && SharedMemoryAllowed()) {
        // Grown with some room, so that a window widening pixel by pixel does not make a new
        // image for every picture.
        if (image.Bytes() >= bytes || image.Make(display, bytes + bytes / 8)) {
            useShm = true;
            target = image.Address();
            return DD_OK;
        }
        if (display.Broken())
            return DDERR_SURFACELOST;
        // A server on another host, or one out of segments: plain puts from now on.
        shmRefused = true;
        image.Drop(display);
    }
    if (!plainTarget.Reserve(bytes))
        return DDERR_OUTOFMEMORY;
    target = plainTarget.Data();
    return DD_OK;
}

CSoftwareBlit::CBandPut CSoftwareBlit::BandPut(const CBlitWindow& window,
                                               const CPlacement& place) const {
    return CBandPut{window.connection, window.window, window.gc,   window.visual.depth,
                    image.Segment(),   place.visible, place.width, place.height};
}

void CSoftwareBlit::PutShm(const CBandPut& put, int first, int end) {
    const CVisible& visible = put.visible;
    const int top = std::max(first, visible.fromY);
    const int bottom = std::min(end, visible.fromY + visible.height);
    if (visible.width <= 0 || bottom <= top)
        return;
    xcb_shm_put_image(put.connection, put.window, put.gc, std::uint16_t(put.width),
                      std::uint16_t(put.height), std::uint16_t(visible.fromX),
                      std::uint16_t(top), std::uint16_t(visible.width),
                      std::uint16_t(bottom - top), std::int16_t(visible.toX),
                      std::int16_t(visible.toY + top - visible.fromY), put.depth,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, put.segment, 0);
    // Sent at once, so that the server copies this band while the lanes convert the next.
    xcb_flush(put.connection);
}

void CSoftwareBlit::PutBand(void* context, int first, int end) {
    // On a lane. libxcb locks its connection for every request; SIGPIPE is blocked on the
    // workers, and the caller's lane holds Blit's guard.
    PutShm(*static_cast<const CBandPut*>(context), first, end);
}

HRESULT CSoftwareBlit::PutPlain(CXcbDisplay& display, const CBlitWindow& window,
                                const CVisible& visible) {
    if (visible.width <= 0)
        return DD_OK;
    xcb_connection_t* c = window.connection;
    const int bytesPerPixel = BytesPerPixel(window.visual);
    const int rowBytes = PaddedRowBytes(visible.width, window.visual);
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
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window.window, window.gc,
                      std::uint16_t(visible.width), std::uint16_t(rows),
                      std::int16_t(visible.toX), std::int16_t(visible.toY + row), 0,
                      window.visual.depth, length, data);
    }
    return xcb_connection_has_error(c) ? DDERR_SURFACELOST : DD_OK;
}

HRESULT CSoftwareBlit::Put(CXcbDisplay& display, const CBlitWindow& window,
                           const CBlitSource& source, const CPlacement& place) {
    CBandPut bandPut = BandPut(window, place);
    const CBandSink sink{PutBand, &bandPut};
    // The one call into the converter: every band it writes goes out through the sink.
    if (!converter.Convert(source.picture, place.width, place.height, window.layout, target,
                           targetStride, useShm ? &sink : nullptr))
        return DDERR_GENERIC;
    return useShm ? DD_OK : PutPlain(display, window, place.visible);
}

HRESULT CSoftwareBlit::PutAgain(CXcbDisplay& display, const CBlitWindow& window,
                                const CPlacement& place) {
    if (!useShm)
        return PutPlain(display, window, place.visible);
    PutShm(BandPut(window, place), 0, place.height);
    return DD_OK;
}

} // namespace kivplat
