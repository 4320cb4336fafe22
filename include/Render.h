// SPDX-License-Identifier: MIT
// kivrender public interface.
//
// A host creates one CRender per video window (new/delete or on its own storage), binds it with
// Init, hands it pictures with InputData and unbinds it with UnInit. All calls on one renderer
// come from one thread at a time; renderers share nothing, so one thread per window is fine.
// The member list below fixes the object's size for host and library alike: do not reorder it.
#ifndef KIVRENDER_RENDER_H
#define KIVRENDER_RENDER_H

#if defined(_WIN32)
// HWND is all this header takes from the system. A <windows.h> the host included first, full or
// lean, is used as it is. Otherwise it comes in lean, without the old winsock.h, so that the host
// may still include winsock2.h (or a library's socket headers built on it) after this header.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
// Outside Windows a window handle is a pointer-sized value holding the X window id.
// The platform layer declares the very same type, so the two declarations agree.
struct HWND__;
typedef struct HWND__* HWND;
#endif

class CDDrawPresenter;
struct AVFrame;

// Picture layouts accepted by Init, tightly packed, rows top to bottom.
enum enuPixFmt : int {
    PIXFMT_I420 = 0, // Y plane, then Cb (U), then Cr (V); chroma (w+1)/2 x (h+1)/2
    PIXFMT_YV12 = 1, // as I420 with Cr (V) before Cb (U)
    PIXFMT_RGB = 2,  // 3 bytes a pixel in memory order B, G, R; rows 3*w bytes
    PIXFMT_YUY2 = 3, // 4:2:2 packed Y0 Cb Y1 Cr; rows 4*((w+1)/2) bytes
};

// Per-picture timing filled by the host. The renderer reads frameRate and timestamp only; the
// other members exist to keep the layout the host side shares.
//
// frameRate is not a frame rate: a picture counts as due once the clock is less than frameRate
// units before timestamp. With a millisecond clock, 2 shows it on time (at most 1 ms early);
// the frame duration (40 for 25 fps) shows it within one frame.
//
// The anonymous struct is an extension every compiler for these targets accepts; the markers
// keep hosts' pedantic warnings quiet about it.
#if defined(__GNUC__) || defined(__clang__)
#define KIVRENDER_EXTENSION __extension__
#else
#define KIVRENDER_EXTENSION
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#pragma warning(push)
#pragma warning(disable : 4201) // nameless struct or union
#endif
union mediaParam {
    KIVRENDER_EXTENSION struct {
        unsigned short reserved0;
        unsigned short frameRate;   // length of the due span before timestamp, in clock units
        unsigned int reserved1[4];
        unsigned int timestamp;     // presentation time on the player's clock
    };
    unsigned char bytes[24];
};
#if defined(_MSC_VER) && !defined(__clang__)
#pragma warning(pop)
#endif
#undef KIVRENDER_EXTENSION

// The host's playback clock. getPlayTime must move on by itself while InputData waits on it
// (it is read from the InputData thread), and returns 0xFFFFFFFF when there is nothing to wait
// for. The renderer never deletes a player.
class IPlayer {
public:
    virtual unsigned int getPlayTime() = 0;

protected:
    ~IPlayer() = default;
};

class CRender {
public:
    CRender();
    virtual ~CRender();

    // 0 on success (also when already initialised: nothing changes then), -1 on failure, after
    // which the renderer is uninitialised and the player unset.
    int Init(HWND const window, int width, int height, enuPixFmt format);
    // Always 0. Drops pictures longer than one picture of the Init format, pictures arriving
    // while uninitialised, and a null data with a size above 0; size 0 shows the last picture
    // again. With param and a player set, blocks until the player's clock says the picture is
    // due; without a player the timing is ignored.
    int InputData(const unsigned char* data, unsigned int size, mediaParam* param);
    // On an initialised renderer: paints the window's client area with the background colour
    // once the last picture has reached it, and unsets the player. On an uninitialised one it
    // does nothing: a player set before stays set.
    void UnInit();
    // Works in every state and calls nothing on the player; null unsets it.
    void setPlayer(IPlayer* player);

private:
    CRender(const CRender&) = delete;
    CRender& operator=(const CRender&) = delete;
    friend struct CRenderInspector; // tests read the private state through this
    friend class CStagingBuffer;    // the library's view of `staging`

    // `staging` is the room of the staging buffer, a boost::asio::streambuf that the library
    // builds in it. Hosts need only that type's size and alignment, given here per target as the
    // library's build lays the type out (the build checks them), so they need not see Boost. A
    // Visual C++ host of the Windows DLLs gets the type's size over Visual C++'s own standard
    // library, which makes its object as large as the DLLs expect of such a host.
#if defined(_MSC_VER) && defined(_WIN64)
    static constexpr unsigned stagingSize = 136;
    static constexpr unsigned stagingAlignment = 8;
#elif defined(_MSC_VER)
    static constexpr unsigned stagingSize = 72;
    static constexpr unsigned stagingAlignment = 4;
#else
    // libstdc++ (Linux, mingw-w64): its std::streambuf and the type's own vector and limit are
    // twelve pointer-sized words.
    static constexpr unsigned stagingSize = 12 * sizeof(void*);
    static constexpr unsigned stagingAlignment = alignof(void*);
#endif

    CDDrawPresenter* presenter;
    int initialized;
    alignas(stagingAlignment) unsigned char staging[stagingSize];
    AVFrame* frame;
    enuPixFmt pixelFormat;
    IPlayer* player;
    int bufferSize;
};

#endif
