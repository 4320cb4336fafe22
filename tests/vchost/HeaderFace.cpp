// SPDX-License-Identifier: MIT
// The public header as a Visual C++ host compiles it: built with clang for a *-windows-msvc
// target against the stand-ins of stand-ins/ instead of the Windows SDK and Boost.
// - The object's size: the stand-in lays out Boost.Asio's streambuf over the Visual C++ standard
//   library. The header's room for the staging buffer must be that type's size and alignment,
//   so that sizeof(CRender) here is what such a host allocates; it must be the figure the
//   library relies on (module/VisualCppAbi.h).
// - The decorated names: the members get empty definitions, so the object file defines every
//   symbol the header's declarations name (the virtual table too); check_header_names.py
//   compares them with the export list.
#include "Render.h"
#include "VisualCppAbi.h"

#include <boost/asio/streambuf.hpp>

struct CRenderInspector {
    static_assert(sizeof(CRender::staging) == sizeof(boost::asio::streambuf),
                  "a Visual C++ host's room for the staging buffer is its streambuf's size");
    static_assert(CRender::stagingAlignment == alignof(boost::asio::streambuf),
                  "a Visual C++ host's room for the staging buffer has its streambuf's alignment");
};

static_assert(sizeof(CRender) == kVisualCppRenderSize,
              "a Visual C++ host allocates kVisualCppRenderSize bytes for a CRender");

CRender::CRender() {}
CRender::~CRender() {}
int CRender::Init(HWND const, int, int, enuPixFmt) { return 0; }
int CRender::InputData(const unsigned char*, unsigned int, mediaParam*) { return 0; }
void CRender::UnInit() {}
void CRender::setPlayer(IPlayer*) {}
