// SPDX-License-Identifier: MIT
// X11 test support: what the display's textured XVideo adaptors offer, and their ports as
// another client sees them, each asked on a connection of its own (DISPLAY, or `display`).
//
// - Only adaptors the layer may take count: they put images and have no colour key.
// - CVideoPortHolder grabs ports as a second player would, and gives them back when it goes.
// - CountFreeVideoPorts grabs and gives back each port in turn: the free count is what nobody
//   else (the library in this process included) holds at that moment.
#ifndef KIVTEST_VIDEO_PORTS_H
#define KIVTEST_VIDEO_PORTS_H

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace kivtest {

struct CAdaptorFacts {
    int ports = 0;
    bool yv12 = false, yuy2 = false;
    int maxWidth = 0, maxHeight = 0;
    std::vector<std::uint32_t> portIds;
    std::vector<std::uint32_t> visuals; // those the adaptors draw on
};

CAdaptorFacts AskVideoAdaptors(const char* display = nullptr);

class CVideoPortHolder {
public:
    explicit CVideoPortHolder(const char* display = nullptr);
    ~CVideoPortHolder();
    CVideoPortHolder(const CVideoPortHolder&) = delete;
    CVideoPortHolder& operator=(const CVideoPortHolder&) = delete;

    // Grabs every port of `ports` it can; how many it holds then.
    int GrabAll(const std::vector<std::uint32_t>& ports);
    // Gives them back and waits until the server has done it.
    void ReleaseAll();

private:
    xcb_connection_t* connection;
    std::vector<std::uint32_t> held;
};

struct CVideoPortCount {
    int free = 0;
    int total = 0;
};
CVideoPortCount CountFreeVideoPorts(const char* display = nullptr);

} // namespace kivtest

#endif
