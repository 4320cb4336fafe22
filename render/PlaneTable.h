// SPDX-License-Identifier: MIT
// The PlaneSet a picture is handed over in, built from the plane table Init laid over the
// staging buffer. The plane table is Y, U, V for both planar codes; a picture that holds Cr
// before Cb gets its entries 1 and 2 exchanged, so entry 1 is always Cb and entry 2 Cr.
#ifndef KIVRENDER_PLANE_TABLE_H
#define KIVRENDER_PLANE_TABLE_H

#include "PixelFormats.h"

extern "C" {
#include <libavutil/frame.h>
}

inline PlaneSet MakePlaneSet(const AVFrame& table, bool chromaSwapped)
{
    const int cb = chromaSwapped ? 2 : 1;
    const int cr = chromaSwapped ? 1 : 2;
    PlaneSet planes = {};
    planes.plane[0] = table.data[0];
    planes.stride[0] = table.linesize[0];
    planes.plane[1] = table.data[cb];
    planes.stride[1] = table.linesize[cb];
    planes.plane[2] = table.data[cr];
    planes.stride[2] = table.linesize[cr];
    return planes;
}

#endif
