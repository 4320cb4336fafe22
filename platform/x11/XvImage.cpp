// SPDX-License-Identifier: MIT
#include "XvImage.h"

#include "CallJournal.h"

#include <algorithm>
#include <cstring>

namespace kivplat {
namespace {

// Copies `rows` rows of `columns` bytes into `toRows` rows (at least `rows`) of `toColumns`
// bytes (at least `columns`), repeating the last column and row into what is left. No columns
// at all leave `blank`.
void CopyPlane(const std::uint8_t* from, std::size_t fromPitch, int columns, int rows,
               std::uint8_t* to, std::size_t toPitch, int toColumns, int toRows,
               std::uint8_t blank) {
    // The clamp to the last source row keeps reads inside the surface: with 2 rows and 3 wanted,
    // source rows 0, 1 and 1 are taken.
    for (int row = 0; row < toRows; ++row) {
        std::uint8_t* line = to + std::size_t(row) * toPitch;
        if (columns <= 0 || rows <= 0) {
            std::memset(line, blank, std::size_t(toColumns));
            continue;
        }
        std::memcpy(line, from + std::size_t(std::min(row, rows - 1)) * fromPitch,
                    std::size_t(columns));
        // The byte repeated is read from the destination, where the copy above has just put it;
        // the check for empty planes ensures that index `columns - 1` exists.
        if (toColumns > columns)
            std::memset(line + columns, line[columns - 1], std::size_t(toColumns - columns));
    }
}

// Bytes of a row of plane `plane` that hold the picture.
int RowBytes(const CSurfaceLayout& surface, int plane) {
    // An odd width still takes a whole last pair: 5 columns give 4 * 3 = 12 bytes, not 10.
    if (surface.format == CSourceFormat::kYUY2)
        return 4 * ((surface.columns[0] + 1) / 2); // whole pixel pairs
    return surface.columns[plane];
}

} // namespace

bool CVideoImage::Make(CXcbDisplay& display, const CSurfaceLayout& laidOut, int width,
                       int height) {
    int sharedWidth;
    // The width asked for is the one whose rows fill the surface's pitch. A luma sample is one
    // byte, a YUY2 pixel two, so a YUY2 pitch of 1280 asks for 640 pixels.
    if (laidOut.format == CSourceFormat::kYV12) {
        fourcc = kFourccYV12;
        sharedWidth = laidOut.pitch[0];
    } else if (laidOut.format == CSourceFormat::kYUY2) {
        fourcc = kFourccYUY2;
        sharedWidth = laidOut.pitch[0] / 2;
    } else {
        return false; // RGB: the software path converts it
    }
    // The port is grabbed last, so a return here leaves none held; from here on each failure has
    // to release it.
    if (!display.SharedMemoryUsable() || !SharedMemoryAllowed() ||
        !port.Grab(display, fourcc, width, height))
        return false;
    surface = laidOut;
    surfaceWidth = width;
    surfaceHeight = height;

    CVideoLayout offered;
    // The server may round the size it is asked for, so its answer is compared with the question.
    // An odd width skips this and goes straight to a copied image.
    shared = width % 2 == 0 && port.Layout(display, fourcc, sharedWidth, height, &offered) &&
             offered.width == sharedWidth && offered.height == height &&
             offered.planes == surface.planes;
    for (int plane = 0; shared && plane < surface.planes; ++plane)
        shared = offered.pitch[plane] == std::uint32_t(surface.pitch[plane]) &&
                 offered.offset[plane] == surface.offset[plane];
    // Without a match the image is asked for at the picture's own size, and one of any other size
    // is given up together with the port.
    if (shared)
        layout = offered;
    else if (!port.Layout(display, fourcc, width, height, &layout) || layout.width != width ||
             layout.height != height) {
        port.Release(display);
        return false;
    }
    // A shared image is the surface's memory too, so it must hold whichever is larger, the
    // server's layout or the surface's own.
    if (!image.Make(display, std::max<std::size_t>(layout.bytes, shared ? surface.bytes : 0))) {
        port.Release(display);
        return false;
    }
    return true;
}

void CVideoImage::Drop(CXcbDisplay& display) {
    image.Drop(display);
    port.Release(display);
}

void CVideoImage::PadEdges() {
    std::uint8_t* memory = image.Address();
    for (int plane = 0; plane < surface.planes; ++plane) {
        const int last = RowBytes(surface, plane);
        // A pixel pair is four bytes; a planar sample one.
        const int step = surface.format == CSourceFormat::kYUY2 ? 4 : 1;
        // A plane narrower than one step has no sample to repeat, and the copy would read from
        // before the row's start.
        if (last < step)
            continue;
        for (int row = 0; row < surface.rows[plane]; ++row) {
            std::uint8_t* line = memory + surface.offset[plane] +
                                 std::size_t(row) * std::size_t(surface.pitch[plane]);
            // With 6 columns a planar row copies byte 5 to byte 6; a YUY2 row, 12 bytes long,
            // copies bytes 8 to 11 to 12 to 15.
            std::memcpy(line + last, line + last - step, std::size_t(step));
        }
    }
}

void CVideoImage::CopyIn(const std::uint8_t* memory) {
    std::uint8_t* to = image.Address();
    for (int plane = 0; plane < surface.planes; ++plane) {
        // Chroma rows are rounded up: a height of 5 needs 3, and CopyPlane repeats the last one if
        // the surface has only 2.
        const int toRows = plane == 0 ? layout.height : (layout.height + 1) / 2;
        const std::uint8_t blank = plane == 0 && surface.format == CSourceFormat::kYV12 ? 16 : 128;
        CopyPlane(memory + surface.offset[plane], std::size_t(surface.pitch[plane]),
                  RowBytes(surface, plane), surface.rows[plane], to + layout.offset[plane],
                  layout.pitch[plane], int(layout.pitch[plane]), toRows, blank);
    }
}

xcb_void_cookie_t CVideoImage::Put(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc,
                                   const RECT& source, int x, int y, int width,
                                   int height) const {
    // The size passed last is the whole image's, which for a shared image is as wide as the pitch;
    // `source` picks the picture out of it. The final 0 asks for no completion event.
    return xcb_xv_shm_put_image(
        c, port.Port(), window, gc, image.Segment(), fourcc, 0, std::int16_t(source.left),
        std::int16_t(source.top), std::uint16_t(source.right - source.left),
        std::uint16_t(source.bottom - source.top), std::int16_t(x), std::int16_t(y),
        std::uint16_t(width), std::uint16_t(height), std::uint16_t(layout.width),
        std::uint16_t(layout.height), 0);
}

} // namespace kivplat
