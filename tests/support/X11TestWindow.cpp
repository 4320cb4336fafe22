// SPDX-License-Identifier: MIT
#include "X11TestWindow.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kivtest {
namespace {

struct CFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using CReply = std::unique_ptr<T, CFree>;

template <typename Reply, typename Cookie>
CReply<Reply> Take(xcb_connection_t* c, Cookie cookie,
                   Reply* (*function)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = function(c, cookie, &error);
    std::free(error);
    return CReply<Reply>(reply);
}

// The test's server may be killed under it: a write to the dead socket must not end the test
// process with SIGPIPE (that would also hide whether the layer under test survives it).
class CNoSigPipe {
public:
    CNoSigPipe() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }
    ~CNoSigPipe() {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec now{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t previous;
    bool wasPending = false;
};

xcb_screen_t* FirstScreen(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number && it.rem; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

const xcb_visualtype_t* FindVisual(xcb_connection_t* c, xcb_visualid_t id) {
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return v.data;
    return nullptr;
}

int BitsPerPixel(xcb_connection_t* c, int depth) {
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data->bits_per_pixel;
    return 0;
}

std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask) {
    if (!mask)
        return 0;
    const int shift = __builtin_ctz(mask);
    const std::uint32_t maximum = mask >> shift;
    return std::uint8_t(((pixel & mask) >> shift) * 255u / maximum);
}

std::uint32_t PixelFor(const xcb_visualtype_t* visual, std::uint32_t rgb) {
    auto scale = [](std::uint32_t component, std::uint32_t mask) -> std::uint32_t {
        if (!mask)
            return 0;
        const int shift = __builtin_ctz(mask);
        return ((component * (mask >> shift) + 127) / 255) << shift;
    };
    return scale((rgb >> 16) & 0xFF, visual->red_mask) |
           scale((rgb >> 8) & 0xFF, visual->green_mask) | scale(rgb & 0xFF, visual->blue_mask);
}

std::vector<CRgb> ReadDrawable(xcb_connection_t* c, xcb_drawable_t drawable,
                               xcb_visualid_t visualId, int x, int y, int width, int height) {
    std::vector<CRgb> pixels;
    if (!c || xcb_connection_has_error(c) || width <= 0 || height <= 0)
        return pixels;
    CNoSigPipe guard;
    auto image = Take(c,
                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(x),
                                    std::int16_t(y), std::uint16_t(width), std::uint16_t(height),
                                    ~0u),
                      xcb_get_image_reply);
    if (!image)
        return pixels;
    const xcb_visualtype_t* visual = FindVisual(c, visualId ? visualId : image->visual);
    const int bits = BitsPerPixel(c, image->depth);
    if (!visual || (bits != 16 && bits != 24 && bits != 32))
        return pixels;
    const int bytesPerPixel = bits / 8;
    const int length = xcb_get_image_data_length(image.get());
    const int stride = length / height;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    pixels.reserve(std::size_t(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::uint8_t* p = data + std::size_t(row) * stride + std::size_t(column) * bytesPerPixel;
            std::uint32_t value = 0;
            for (int i = 0; i < bytesPerPixel; ++i)
                value |= std::uint32_t(p[i]) << (8 * i);
            pixels.push_back(CRgb{Channel(value, visual->red_mask), Channel(value, visual->green_mask),
                                  Channel(value, visual->blue_mask)});
        }
    }
    return pixels;
}

// A server resetting after its last client left refuses connections for a moment; parallel
// test processes hit that often.
xcb_connection_t* Connect(const char* name, int* screenNumber) {
    for (int attempt = 0;; ++attempt) {
        xcb_connection_t* c = xcb_connect(name, screenNumber);
        if (!xcb_connection_has_error(c) || attempt == 6)
            return c;
        xcb_disconnect(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
    }
}

bool CanOpen(const char* name) {
    xcb_connection_t* c = Connect(name, nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return ok;
}

} // namespace

bool Near(CRgb actual, int r, int g, int b, int tolerance) {
    return std::abs(actual.r - r) <= tolerance && std::abs(actual.g - g) <= tolerance &&
           std::abs(actual.b - b) <= tolerance;
}

std::string ToString(CRgb colour) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", colour.r, colour.g, colour.b);
    return text;
}

bool MustNotSkip() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

bool EnsureDisplay() {
    static CPrivateXvfb* started = nullptr;
    if (std::getenv("DISPLAY"))
        return CanOpen(nullptr);
    if (!started) {
        started = new CPrivateXvfb; // lives until exit, when its destructor would be too late
        if (started->Started()) {
            setenv("DISPLAY", started->Name().c_str(), 1);
            std::atexit([] {
                delete started;
                started = nullptr;
            });
        }
    }
    return std::getenv("DISPLAY") && CanOpen(nullptr);
}

CDisplayOverride::CDisplayOverride(const std::string& name) {
    if (const char* old = std::getenv("DISPLAY")) {
        previous = old;
        hadPrevious = true;
    }
    setenv("DISPLAY", name.c_str(), 1);
}

CDisplayOverride::~CDisplayOverride() {
    if (hadPrevious)
        setenv("DISPLAY", previous.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

CPrivateXvfb::CPrivateXvfb(int wanted, int width, int height, int depth,
                           const std::vector<std::string>& options) {
    int ready[2];
    if (pipe(ready) != 0)
        return;
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const std::string display = wanted >= 0 ? ":" + std::to_string(wanted) : std::string();
    std::vector<const char*> args{"Xvfb"};
    if (!display.empty())
        args.push_back(display.c_str());
    for (const char* a : {"-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                          "tcp", "-noreset"})
        args.push_back(a);
    for (const std::string& option : options)
        args.push_back(option.c_str());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "Xvfb", &actions, nullptr,
                                     const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        return;
    }
    pid = child;

    // The server writes its display number once it accepts connections.
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{ready[0], POLLIN, 0};
        if (poll(&readable, 1, 200) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = read(ready[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, std::size_t(got));
    }
    close(ready[0]);
    if (answer.find('\n') == std::string::npos) {
        Kill();
        return;
    }
    number = std::atoi(answer.c_str());
}

CPrivateXvfb::~CPrivateXvfb() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

std::string CPrivateXvfb::Name() const { return ":" + std::to_string(number); }

void CPrivateXvfb::Kill() {
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    pid = -1;
}

CX11TestWindow::CX11TestWindow(int x, int y, int w, int h, std::uint32_t background,
                               bool overrideRedirect, const char* display, int border)
    : width(w), height(h) {
    CNoSigPipe guard;
    int screenNumber = 0;
    connection = Connect(display, &screenNumber);
    if (!connection || xcb_connection_has_error(connection))
        return;
    xcb_screen_t* screen = FirstScreen(connection, screenNumber);
    const xcb_visualtype_t* visual = screen ? FindVisual(connection, screen->root_visual) : nullptr;
    if (!visual)
        return;
    const xcb_window_t id = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL |
                               XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
    const std::uint32_t values[] = {PixelFor(visual, background), PixelFor(visual, 0x808080),
                                    overrideRedirect ? 1u : 0u,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root, std::int16_t(x),
                      std::int16_t(y), std::uint16_t(w), std::uint16_t(h), std::uint16_t(border),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
    xcb_map_window(connection, id);
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        auto attributes = Take(connection, xcb_get_window_attributes(connection, id),
                               xcb_get_window_attributes_reply);
        if (!attributes)
            return;
        if (attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            window = id;
            DrainEvents();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

CX11TestWindow::~CX11TestWindow() {
    Destroy();
    CNoSigPipe guard;
    if (connection)
        xcb_disconnect(connection);
}

HWND CX11TestWindow::Handle() const {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

bool CX11TestWindow::Move(int x, int y) {
    CNoSigPipe guard;
    if (!window)
        return false;
    const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_void_cookie_t cookie = xcb_configure_window_checked(
        connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return !error;
}

bool CX11TestWindow::Resize(int w, int h) {
    CNoSigPipe guard;
    if (!window)
        return false;
    const std::uint32_t values[] = {std::uint32_t(w), std::uint32_t(h)};
    xcb_void_cookie_t cookie = xcb_configure_window_checked(
        connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    if (error)
        return false;
    width = w;
    height = h;
    return true;
}

bool CX11TestWindow::Raise() {
    CNoSigPipe guard;
    if (!window)
        return false;
    const std::uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    xcb_void_cookie_t cookie = xcb_configure_window_checked(connection, window,
                                                            XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return !error;
}

bool CX11TestWindow::Fill(int x, int y, int w, int h, std::uint32_t rgb) {
    CNoSigPipe guard;
    if (!window)
        return false;
    auto attributes = Take(connection, xcb_get_window_attributes(connection, window),
                           xcb_get_window_attributes_reply);
    const xcb_visualtype_t* visual =
        attributes ? FindVisual(connection, attributes->visual) : nullptr;
    if (!visual)
        return false;
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const std::uint32_t values[] = {PixelFor(visual, rgb)};
    xcb_create_gc(connection, gc, window, XCB_GC_FOREGROUND, values);
    const xcb_rectangle_t area{std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                               std::uint16_t(h)};
    xcb_void_cookie_t cookie = xcb_poly_fill_rectangle_checked(connection, window, gc, 1, &area);
    xcb_free_gc(connection, gc);
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return !error && !xcb_connection_has_error(connection);
}

bool CX11TestWindow::Destroy() {
    CNoSigPipe guard;
    if (!window)
        return false;
    xcb_void_cookie_t cookie = xcb_destroy_window_checked(connection, window);
    window = 0;
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    std::free(error);
    return !error && !xcb_connection_has_error(connection);
}

std::vector<CRgb> CX11TestWindow::ReadBack(int x, int y, int w, int h) const {
    if (!window)
        return {};
    return ReadDrawable(connection, window, 0, x, y, w, h);
}

std::vector<CRgb> CX11TestWindow::ReadBack() const { return ReadBack(0, 0, width, height); }

CRgb CX11TestWindow::PixelAt(int x, int y) const {
    std::vector<CRgb> one = ReadBack(x, y, 1, 1);
    return one.empty() ? CRgb{0, 0, 0} : one[0];
}

bool CX11TestWindow::WaitForExpose(int timeoutMs) {
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool expose = (event->response_type & 0x7F) == XCB_EXPOSE &&
                                reinterpret_cast<xcb_expose_event_t*>(event)->window == window;
            std::free(event);
            if (expose)
                return true;
        }
        if (xcb_connection_has_error(connection))
            return false;
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&readable, 1, 10);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void CX11TestWindow::DrainEvents() {
    if (!connection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        std::free(event);
}

std::vector<CRgb> CX11TestWindow::ReadRoot(int x, int y, int w, int h, const char* display) {
    int screenNumber = 0;
    xcb_connection_t* c = Connect(display, &screenNumber);
    std::vector<CRgb> pixels;
    if (c && !xcb_connection_has_error(c)) {
        if (xcb_screen_t* screen = FirstScreen(c, screenNumber))
            pixels = ReadDrawable(c, screen->root, screen->root_visual, x, y, w, h);
    }
    if (c)
        xcb_disconnect(c);
    return pixels;
}

} // namespace kivtest
