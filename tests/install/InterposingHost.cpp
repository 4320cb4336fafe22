// SPDX-License-Identifier: MIT
// A host with functions of its own named like the Win32 and DirectDraw calls the library makes,
// as portability code often has, built against the installed library and linked with
// -rdynamic so that its functions are there for any library to bind to. The library must
// bind to none of them: each one here does something else (and counts its calls), so a
// picture, its pacing or the background painted by UnInit would show it.
//
// Needs an X display (DISPLAY). Exit status 0 when every check holds; the failed ones are
// printed otherwise.
#include <Render.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int hostCalls = 0;
int failures = 0;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "interposing host: %s\n", what);
        ++failures;
    }
}

} // namespace

// The host's own functions: other signatures, other meanings.
extern "C" {
unsigned int Sleep(unsigned int seconds)
{
    ++hostCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(200) + std::chrono::seconds(seconds));
    return 0;
}
void* GetDC(void*)
{
    ++hostCalls;
    return nullptr;
}
int FillRect(void*, const void*, void*)
{
    ++hostCalls;
    return 0;
}
int IsWindow(void*)
{
    ++hostCalls;
    return 0;
}
int GetWindowRect(void*, int* rect)
{
    ++hostCalls;
    if (rect)
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
    return 1;
}
long DirectDrawCreateEx(void*, void** object, const void*, void*)
{
    ++hostCalls;
    if (object)
        *object = nullptr;
    return 0x80004005L;
}
}

namespace {

// Milliseconds since the host started, moving on by itself.
class SteadyClock : public IPlayer {
public:
    unsigned int getPlayTime() override
    {
        return static_cast<unsigned int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
    }
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

struct Pixel {
    int r, g, b;
};

// The window's pixel at (x, y), for a 24-bit TrueColor visual with 32 bits a pixel.
Pixel ReadPixel(xcb_connection_t* c, xcb_window_t window, int x, int y)
{
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(x), std::int16_t(y), 1,
                         1, ~0u),
        &error);
    std::free(error);
    Pixel p{-1, -1, -1};
    if (image && xcb_get_image_data_length(image) >= 4) {
        const std::uint8_t* d = xcb_get_image_data(image);
        p = {d[2], d[1], d[0]};
    }
    std::free(image);
    return p;
}

bool Near(Pixel p, int r, int g, int b)
{
    return std::abs(p.r - r) <= 2 && std::abs(p.g - g) <= 2 && std::abs(p.b - b) <= 2;
}

} // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "interposing host: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {0xFF00FF, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 30, 30, 64, 48, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    xcb_flush(c);
    for (int i = 0; i < 500; ++i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        if (viewable)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // RGB pictures of the window's size: shown exactly as given, no scaling, no YUV rounding.
    const int w = 64, h = 48;
    std::vector<unsigned char> green(std::size_t(3) * w * h);
    for (std::size_t i = 0; i < green.size(); i += 3) {
        green[i] = 30;      // B
        green[i + 1] = 200; // G
        green[i + 2] = 60;  // R
    }
    const HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    SteadyClock clock;
    {
        CRender render;
        Check(render.Init(handle, w, h, PIXFMT_RGB) == 0, "Init failed");
        render.setPlayer(&clock);

        // Due 60 clock units from now: the library polls the clock with its own Sleep.
        mediaParam timing = {};
        timing.frameRate = 25;
        timing.timestamp = clock.getPlayTime() + 60;
        render.InputData(green.data(), static_cast<unsigned int>(green.size()), &timing);
        Check(clock.getPlayTime() > timing.timestamp - 25, "the picture was shown before it was due");
        for (auto [x, y] : {std::pair{0, 0}, {32, 24}, {63, 47}})
            Check(Near(ReadPixel(c, window, x, y), 60, 200, 30), "the picture is not in the window");

        render.UnInit();
        for (auto [x, y] : {std::pair{0, 0}, {63, 47}})
            Check(Near(ReadPixel(c, window, x, y), 41, 44, 49),
                  "UnInit did not paint the background colour");
    }
    Check(hostCalls == 0, "the library called a function of the host");
    // The host's functions are the ones its own calls reach.
    Check(IsWindow(nullptr) == 0 && hostCalls == 1, "the host's own IsWindow is not its own");

    xcb_disconnect(c);
    if (failures == 0)
        std::printf("interposing host: pictures, pacing and background as without its functions\n");
    return failures == 0 ? 0 : 1;
}
