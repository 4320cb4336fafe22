// SPDX-License-Identifier: MIT
// A host that shows pictures until it is killed: renderers made, fed and deleted over and over,
// so that shared-memory images are being made and given up all the time. It writes one byte on
// stdout once the first picture is shown. Run by the segment test, which kills it mid-stream.
#include "Render.h"
#include "X11TestWindow.h"

#include <unistd.h>

#include <vector>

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
