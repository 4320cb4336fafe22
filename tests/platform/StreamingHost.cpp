// SPDX-License-Identifier: MIT
// A host that shows pictures until it is killed: renderers made, fed and deleted over and over,
// so that shared-memory images are being made and given up all the time. It writes one byte on
// stdout once the first picture is shown. Run by the segment test, which kills it mid-stream,
// on a local display and on one over TCP.
#include "Render.h"
#include "X11TestWindow.h"

#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

// With KIVTEST_NO_SEGMENTS set the host ends itself (status 5) the moment anything in it makes
// a System V segment, as a host of a display that could not attach one must never make one.
// The program defines shmget, so the library's calls come here.
extern "C" int shmget(key_t key, size_t size, int flags)
{
    if (std::getenv("KIVTEST_NO_SEGMENTS"))
        _exit(5);
    return static_cast<int>(syscall(SYS_shmget, key, size, flags));
}

int main()
{
    if (!kivtest::EnsureDisplay())
        return 2;
    kivtest::CX11TestWindow window(0, 0, 320, 240);
    if (!window.Valid())
        return 2;
    std::vector<unsigned char> picture(640 * 360 * 3 / 2, 100);
    for (int round = 0;; ++round) {
        CRender render;
        // Sizes that change from one renderer to the next, so that each makes its own image.
        const int width = 320 + 16 * (round % 8);
        if (render.Init(window.Handle(), 640, 360, PIXFMT_I420) != 0)
            return 3;
        window.Resize(width, 240);
        for (int i = 0; i < 2; ++i)
            render.InputData(picture.data(), static_cast<unsigned int>(picture.size()), nullptr);
        if (round == 0 && write(1, "s", 1) != 1)
            return 4;
        render.UnInit();
    }
}
