// SPDX-License-Identifier: MIT
// One image in memory shared with the X server (MIT-SHM): our mapping and the server's segment
// id for it. Whatever puts from shared memory (a window's converted picture, a surface's own
// planes) holds one of these.
//
// What its owner may rely on:
// - The memory is a memory file handed to the server where it takes one (nothing of it can
//   outlive the process); otherwise a System V segment, marked for removal right after our own
//   attach and before the server is told of it, so that only a process killed in the two
//   calls that make and attach it could leave one behind.
// - Make succeeds only once the server has attached the image: its answer has been read, so
//   every request before it is carried out as well (noted with the display).
// - The image belongs to the connection it was made on (MadeOn): Drop tells the server to
//   detach only while that connection lives (ServerResource.h), and always lets go of our
//   mapping. A detach is carried out after the puts sent before it, so Drop may follow puts
//   at once; our mapping is not what the server reads.
// - The destructor lets go of our mapping only; the owner drops the image on a live
//   connection first.
// - Not locked: the owner serialises the calls (the DirectDraw object's lock).
#ifndef KIVPLAT_X11_SHM_IMAGE_H
#define KIVPLAT_X11_SHM_IMAGE_H

#include "XcbDisplay.h"

#include <cstddef>
#include <cstdint>

namespace kivplat {

class CShmImage {
public:
    CShmImage() = default;
    ~CShmImage() { Unmap(); }
    CShmImage(const CShmImage&) = delete;
    CShmImage& operator=(const CShmImage&) = delete;

    // Drops the image held, then makes one of `bytes` and has the server attach it; false,
    // with none held, when the server or the system refuses (or the connection broke).
    bool Make(CXcbDisplay& display, std::size_t bytes);
    void Drop(CXcbDisplay& display);

    // The segment id to name in puts; 0 when none is held.
    std::uint32_t Segment() const { return segment; }
    std::uint8_t* Address() const { return address; }
    std::size_t Bytes() const { return bytes; }
    // Whether the image was made on the connection `display` has now.
    bool MadeOn(const CXcbDisplay& display) const {
        return address && generation == display.Generation();
    }

private:
    bool MakeFile(CXcbDisplay& display, std::size_t bytes);
    bool MakeSystemV(CXcbDisplay& display, std::size_t bytes);
    // Keeps the image once the server's answer to `attach` is read; lets go of our side of it
    // (a memory file's mapping when `file`, else the System V attach) when it was refused.
    bool Attached(CXcbDisplay& display, xcb_void_cookie_t attach, std::uint32_t id, void* made,
                  std::size_t bytes, bool file);
    void Unmap();

    std::uint32_t segment = 0;
    std::uint8_t* address = nullptr;
    std::size_t bytes = 0;
    bool mapped = false; // a memory file's mapping, else a System V attach
    std::uint32_t generation = 0;
};

} // namespace kivplat

#endif
