// SPDX-License-Identifier: MIT
// A window of another process, for the end-to-end suite's renderer bound to a window that is
// not the host's: a borderless top-level window filled with the suite's marker colour at the
// place the arguments give (x y width height). Prints the window's handle on the first line of
// its output and lives until the window is closed, or for a minute at most.
#include "WineScreen.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    HWND window = kivtest::CreateTopWindow(std::atoi(argv[1]), std::atoi(argv[2]),
                                           std::atoi(argv[3]), std::atoi(argv[4]),
                                           &kivtest::kMarkerColour, true);
    if (window == nullptr)
        return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
    std::fflush(stdout);
    const DWORD start = GetTickCount();
    while (IsWindow(window) && GetTickCount() - start < 60000)
        kivtest::PumpMessages(20);
    return 0;
}
