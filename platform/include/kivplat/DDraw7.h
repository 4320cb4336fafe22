// SPDX-License-Identifier: MIT
// The part of the DirectDraw 7 interface that the renderer calls, for builds without Windows.
// Implemented on X11 (xcb, MIT-SHM, libyuv) by platform/x11.
//
// What callers may rely on:
// - Each DirectDraw object owns its own display connection; objects of two renderers share
//   nothing. Surfaces and clippers keep their DirectDraw object's connection alive.
// - The primary surface is the screen. A Blt onto it through a clipper bound to a window
//   scales (bilinear) and converts the source (YUV as BT.601 limited range) and puts it into
//   that window; the server clips to what is visible.
// - Off-screen surfaces live in client memory with a pitch wider than a row.
// - What a DirectDraw refuses is refused here too: a wrong dwSize, a zero size, an RGB format
//   without channel masks, an unknown four-character code.
// - Once the display connection has broken, Lock and Blt report DDERR_SURFACELOST; nothing
//   ends or hangs the process. Restore reconnects where it can, without waiting, and tries at
//   most once every 250 ms for each DirectDraw object, so a lost picture costs no time.
// - A window belongs to the server it was bound on: once the connection broke, a clipper
//   clips to nothing (GetHWnd yields null, blits draw nothing) until SetHWnd binds a window
//   again, even when a new server on the display has a window of the same id.
// - Nothing throws: a failed allocation is DDERR_OUTOFMEMORY. Nothing is written to stdout or
//   stderr.
// - Flag, error and structure values are those of DirectDraw; the declarations are our own.
#ifndef KIVPLAT_DDRAW7_H
#define KIVPLAT_DDRAW7_H

#include "kivplat/Win32.h"

struct GUID {
    DWORD data1;
    WORD data2;
    WORD data3;
    BYTE data4[8];
};
typedef const GUID& REFIID;

struct IUnknown;

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};

struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
    };
};

// Only the members the renderer uses, plus room for the rest of the real description's
// content (back buffers, colour keys, texture stage), which this layer never reads.
struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    DWORD dwMipMapCount;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    LPVOID lpSurface;
    DWORD dwColourKeys[8];
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
};
typedef DDSURFACEDESC2* LPDDSURFACEDESC2;

struct DDBLTFX;
typedef DDBLTFX* LPDDBLTFX;

#define MAKEFOURCC(a, b, c, d) \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

#define DD_OK ((HRESULT)0)

#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_LPSURFACE 0x00000800u

#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u

#define DDPF_ALPHAPIXELS 0x00000001u
#define DDPF_FOURCC 0x00000004u
#define DDPF_RGB 0x00000040u
#define DDPF_YUV 0x00000200u

#define DDSCL_NORMAL 0x00000008u

#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDLOCK_NOSYSLOCK 0x00000800u

#define DDBLT_WAIT 0x01000000u

#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_INVALIDPIXELFORMAT ((HRESULT)0x88760091u)
#define DDERR_INVALIDCAPS ((HRESULT)0x88760064u)
#define DDERR_INVALIDOBJECT ((HRESULT)0x88760082u)
#define DDERR_NOCLIPLIST ((HRESULT)0x887600CDu)
#define DDERR_SURFACEBUSY ((HRESULT)0x887601AEu)
#define DDERR_SURFACELOST ((HRESULT)0x887601C2u)
#define DDERR_WASSTILLDRAWING ((HRESULT)0x8876021Cu)
#define DDERR_NOTLOCKED ((HRESULT)0x887602E6u)
#define DDERR_NODIRECTDRAWHW ((HRESULT)0x88760233u)
#define DDERR_UNSUPPORTED ((HRESULT)0x80004001u)
#define DDERR_NOTINITIALIZED ((HRESULT)0x800401F0u)

struct IDirectDrawClipper;

// The interfaces declare the methods the renderer calls, plus Release. Their destructors are
// protected: objects end with their last Release.
struct IDirectDrawSurface7 {
    virtual ULONG Release() = 0;
    virtual HRESULT Blt(LPRECT destination, IDirectDrawSurface7* source, LPRECT sourceRect,
                        DWORD flags, LPDDBLTFX effects) = 0;
    virtual HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 description, DWORD flags,
                         HANDLE event) = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
    virtual HRESULT Unlock(LPRECT rect) = 0;

protected:
    ~IDirectDrawSurface7() = default;
};
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;

struct IDirectDrawClipper {
    virtual ULONG Release() = 0;
    // The window the clipper clips to; null when none is bound, or when the one bound belonged
    // to a display connection that has since broken or been replaced.
    virtual HRESULT GetHWnd(HWND* window) = 0;
    virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;

protected:
    ~IDirectDrawClipper() = default;
};
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;

struct IDirectDraw7 {
    virtual ULONG Release() = 0;
    virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) = 0;
    virtual HRESULT CreateSurface(LPDDSURFACEDESC2 description, IDirectDrawSurface7** surface,
                                  IUnknown* outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;

protected:
    ~IDirectDraw7() = default;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

extern "C" const GUID IID_IDirectDraw7;

// Creates a DirectDraw object with its own display connection. driver must be null (the
// default display); iid must be IID_IDirectDraw7.
extern "C" HRESULT DirectDrawCreateEx(GUID* driver, LPVOID* object, REFIID iid,
                                                  IUnknown* outer);

#endif
