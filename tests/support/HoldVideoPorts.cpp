// SPDX-License-Identifier: MIT
// kiv_hold_video_ports: grabs every port of the display's textured XVideo adaptors, as a second
// player would, prints "holding N of M ports" and keeps them until its standard input ends.
// With it running, a renderer on that display finds no port free and uses the software path:
// the two paths measured on the same server.
#include "VideoPorts.h"

#include <cstdio>
#include <unistd.h>

int main() {
    const kivtest::CAdaptorFacts facts = kivtest::AskVideoAdaptors();
    kivtest::CVideoPortHolder holder;
    const int held = holder.GrabAll(facts.portIds);
    std::printf("holding %d of %d ports\n", held, facts.ports);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return held == facts.ports ? 0 : 1;
}
