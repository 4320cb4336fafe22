// SPDX-License-Identifier: MIT
// How the DirectDraw objects' arguments read in the call journal of the layer's test build:
// a rectangle as L,T,R,B or "null", an off-screen description as its caps, format and size.
// Only the test build has a journal, and only it builds these (the shipped KIVPLAT_ENTER does
// not evaluate its arguments).
#ifndef KIVPLAT_X11_JOURNAL_TEXT_H
#define KIVPLAT_X11_JOURNAL_TEXT_H

#include "kivplat/DDraw7.h"

namespace kivplat {

#if KIVPLAT_TEST_CONTROL
struct CText {
    char text[128];
};

CText RectText(const RECT* rect);
CText DescriptionText(const DDSURFACEDESC2& description);
#endif

} // namespace kivplat

#endif
