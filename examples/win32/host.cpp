// SPDX-License-Identifier: MIT
// A complete small Win32 host on kivrender, to be read top to bottom: a window, a picture the
// program draws itself, and a clock of its own by which the renderer shows each picture on
// time. `host [COUNT]` shows COUNT pictures (50 when not given) at 25 a second: four quadrants,
// red, green, blue and yellow from the top left, with a white bar moving across the middle.
// Then it prints "showed N pictures in T ms using C ms of CPU" (the CPU time of the thread that
// showed them, from the first picture on). `host [COUNT] --untimed` shows them as fast as it
// can, which is what drawing and showing alone cost. Escape, or closing the window, ends it
// early. Exit status: 0 shown or closed, 1 the renderer cannot use the window, 2 a bad COUNT.
// Build it against the installed tree as docs/visual-cpp.md (Visual C++) or docs/windows.md
// (mingw-w64) says; ship kivrender.dll and avutil-57.dll beside host.exe.
#include <Render.h> // first: it brings a lean <windows.h>
#include <kivrender_version.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Step 1: the playback clock. The renderer reads it while InputData waits for a picture's
// time, on the thread that called InputData, so it must move on by itself. A real player
// follows its audio output here; this one reads the performance counter: milliseconds since
// Start. (A clock answering 0xFFFFFFFF ends a wait at once, for a player whose InputData runs on
// a thread of its own and must stop.)
class CClock : public IPlayer {
public:
    void Start()
    {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
    }
    unsigned int getPlayTime() override
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<unsigned int>((now.QuadPart - start.QuadPart) * 1000 /
                                         frequency.QuadPart);
    }

private:
    LARGE_INTEGER frequency{}, start{};
};

// Step 2: the picture. PIXFMT_RGB takes 3 bytes a pixel in memory order B, G, R, rows top to
// bottom with no gap between them. (Decoded video usually comes as I420: Y, then U, then V,
// packed the same way; examples/linux/player.cpp packs an FFmpeg frame so.)
const int kWidth = 320, kHeight = 180;

static void DrawPicture(std::vector<unsigned char>& picture, unsigned int number)
{
    static const unsigned char quadrants[4][3] = {// B, G, R
                                                  {60, 60, 200}, {60, 180, 60},
                                                  {200, 60, 60}, {120, 220, 220}};
    const int barLeft = static_cast<int>(number * 4 % kWidth);
    unsigned char* pixel = picture.data();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x, pixel += 3) {
            const bool bar = y >= 80 && y < 100 && x >= barLeft && x < barLeft + 16;
            const unsigned char* colour = quadrants[(y >= kHeight / 2) * 2 + (x >= kWidth / 2)];
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = bar ? 255 : colour[channel];
        }
}

// Step 3: the window's behaviour. The pictures cover all of it, so erasing it would only
// flicker; Escape closes it; its end ends the message loop.
static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE)
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Runs the message loop until the clock reaches `due` - 1, where the due span of a picture with
// frameRate 2 opens, sleeping in between rather than spinning: InputData polls the clock until
// a picture is due, so a host that hands it a picture early keeps a core busy for the rest.
// False once the window is gone.
static bool WaitUntilDue(CClock& clock, unsigned int due)
{
    const unsigned int spanStart = due > 0 ? due - 1 : 0;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return false;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const unsigned int now = clock.getPlayTime();
        if (now >= spanStart)
            return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, spanStart - now, QS_ALLINPUT);
    }
}

// The CPU time this thread has used, in ms: what showing the pictures costs the host, and what
// handing them over early would waste in InputData's polling. (The display driver's own threads
// are not the host's to change.)
static unsigned int ThreadCpuMilliseconds()
{
    FILETIME created, exited, kernel = {}, user = {};
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    const ULONGLONG units = ((ULONGLONG(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime) +
                            ((ULONGLONG(user.dwHighDateTime) << 32) | user.dwLowDateTime);
    return static_cast<unsigned int>(units / 10000); // 100 ns units
}

static int Usage()
{
    std::fprintf(stderr, "usage: host [COUNT] [--untimed]   (kivrender %s)\n",
                 KIVRENDER_VERSION_STRING);
    return 2;
}

int main(int argc, char** argv)
{
    unsigned long count = 50;
    bool counted = false, untimed = false;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--untimed") == 0 && !untimed)
            untimed = true;
        else if (!counted && (count = std::strtoul(argv[i], &end, 10)) != 0 && *end == '\0')
            counted = true;
        else
            return Usage();
    }

    // Step 4: a borderless window, twice the picture's size. The renderer stretches each
    // picture over the window's whole outer rectangle, so a frame or caption would be painted
    // over: give it a plain video window. A player often makes it a child of its main window;
    // this one stands alone (WS_POPUP).
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KivExampleHost";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"kivrender example",
                                  WS_POPUP | WS_VISIBLE, 80, 60, 2 * kWidth, 2 * kHeight,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);

    // Step 5: bind a renderer to the window, then give it the clock (after every Init that
    // succeeds: a failing Init or UnInit unsets it). Init fails where the display offers no
    // surface of the format.
    CRender render;
    CClock clock;
    if (window == nullptr || render.Init(window, kWidth, kHeight, PIXFMT_RGB) != 0) {
        std::fprintf(stderr, "host: the renderer cannot use the window\n");
        return 1;
    }
    render.setPlayer(&clock);

    // Step 6: picture n is due at n * 40 ms on the clock. frameRate is not a frame rate: a
    // picture is shown once the clock is less than frameRate units before its timestamp, so 2
    // means on time (at most 1 ms early). InputData returns once the picture is on the screen.
    std::vector<unsigned char> picture(3 * kWidth * kHeight);
    unsigned long shown = 0;
    const unsigned int cpuBefore = ThreadCpuMilliseconds();
    clock.Start();
    for (; shown < count; ++shown) {
        const unsigned int due = static_cast<unsigned int>(shown * 40);
        if (!WaitUntilDue(clock, untimed ? 0 : due))
            break;
        DrawPicture(picture, static_cast<unsigned int>(shown));
        mediaParam timing = {};
        timing.frameRate = 2;
        timing.timestamp = due;
        render.InputData(picture.data(), static_cast<unsigned int>(picture.size()),
                         untimed ? nullptr : &timing); // without timing: shown at once
    }
    const unsigned int took = clock.getPlayTime();

    // Step 7: tear down. UnInit paints the window in the background colour and unsets the
    // clock; the CRender goes with the end of main.
    render.UnInit();
    if (IsWindow(window))
        DestroyWindow(window);
    std::printf("showed %lu pictures in %u ms using %u ms of CPU\n", shown, took,
                ThreadCpuMilliseconds() - cpuBefore);
    return 0;
}
