// SPDX-License-Identifier: MIT
// A host as a player would write it, built with optimisation against the installed-style
// library alone: it must link with the exported members and run. Exit 0 on success.
#include <Render.h>

#include <cstdio>

int main()
{
    CRender* heap = new CRender;
    // A format code outside the four: Init fails cleanly.
    const int rc = heap->Init(nullptr, 64, 48, static_cast<enuPixFmt>(7));
    const unsigned char byte = 0;
    heap->InputData(&byte, 1, nullptr);
    heap->setPlayer(nullptr);
    heap->UnInit();
    delete heap;
    {
        CRender onStack;
        onStack.UnInit();
    }
    if (rc != -1) {
        std::fprintf(stderr, "Init with format code 7 returned %d\n", rc);
        return 1;
    }
    return 0;
}
