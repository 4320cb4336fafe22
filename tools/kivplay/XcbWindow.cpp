// SPDX-License-Identifier: MIT
// The player's window on X11 through xcb (no Xlib, whose error handlers end the process).
#include "VideoWindow.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace kivplay {

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

class CXcbWindow : public IVideoWindow {
public:
    ~CXcbWindow() override
    {
        stopping = true;
        if (events.joinable()) {
            // Wakes the event thread's poll at once: a player's exit does not wait out its
            // timeout.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(wakeUp, &one, sizeof one);
            events.join();
        }
        if (wakeUp >= 0)
            close(wakeUp);
        if (connection) {
            if (window)
                xcb_destroy_window(connection, window);
            xcb_disconnect(connection);
        }
    }

    bool open(int width, int height, const std::string& title, WindowHandlers handlers,
              std::string& error)
    {
        this->handlers = std::move(handlers);
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            error = "no display: DISPLAY is not set (start an X server, e.g. Xvfb :99 &, and "
                    "set DISPLAY=:99)";
            return false;
        }
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) {
            error = std::string("cannot connect to the X display ") + display;
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        screen = it.data;
        if (!screen) {
            error = "the X display has no screen";
            return false;
        }
        window = xcb_generate_id(connection);
        const std::uint32_t values[] = {screen->black_pixel,
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE |
                                            XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_void_cookie_t created = xcb_create_window_checked(
            connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
            XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        if (xcb_generic_error_t* e = xcb_request_check(connection, created)) {
            std::free(e);
            window = 0;
            error = "the X server refused a " + std::to_string(width) + "x" +
                    std::to_string(height) + " window";
            return false;
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                            title.c_str());
        wmProtocols = internAtom(connection, "WM_PROTOCOLS");
        wmDelete = internAtom(connection, "WM_DELETE_WINDOW");
        if (wmProtocols && wmDelete)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, wmProtocols,
                                XCB_ATOM_ATOM, 32, 1, &wmDelete);
        wakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeUp < 0) {
            error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
            return false;
        }
        xcb_map_window(connection, window);
        xcb_flush(connection);
        waitUntilShown();
        events = std::thread([this] { eventLoop(); });
        return true;
    }

    HWND handle() const override
    {
        return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    }

    bool capture(RgbImage& image, std::string& error) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        if (!geometry) {
            error = "the window is gone";
            return false;
        }
        const int w = geometry->width, h = geometry->height, depth = geometry->depth;
        std::free(geometry);
        xcb_generic_error_t* e = nullptr;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                          static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
            &e);
        if (!reply) {
            std::free(e);
            error = "cannot read the window back";
            return false;
        }
        const xcb_visualtype_t* visual = findVisual(reply->visual);
        const int bpp = bitsPerPixel(depth);
        const std::uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        if (!visual || bpp != 32 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
            length < w * h * 4) {
            std::free(reply);
            error = "reading back is done for 24/32-bit TrueColor displays only";
            return false;
        }
        const int stride = length / h;
        const bool msbFirst = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        auto channel = [](std::uint32_t pixel, std::uint32_t mask) {
            int shift = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            std::uint32_t v = (pixel >> shift) & mask;
            return static_cast<std::uint8_t>(mask ? v * 255 / mask : 0);
        };
        image.width = w;
        image.height = h;
        image.pixels.resize(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = row + 4 * x;
                std::uint32_t pixel = msbFirst ? std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                                               : std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
                std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
                out[0] = channel(pixel, visual->red_mask);
                out[1] = channel(pixel, visual->green_mask);
                out[2] = channel(pixel, visual->blue_mask);
            }
        }
        std::free(reply);
        return true;
    }

private:
    const xcb_visualtype_t* findVisual(xcb_visualid_t id) const
    {
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
             xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
                 xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return v.data;
        return nullptr;
    }

    int bitsPerPixel(int depth) const
    {
        for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection));
             f.rem; xcb_format_next(&f))
            if (f.data->depth == depth)
                return f.data->bits_per_pixel;
        return 0;
    }

    // The renderer draws into the window right away; before the map is done a picture would
    // be lost. Bounded, since a window manager may keep the window hidden.
    void waitUntilShown()
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const int type = event->response_type & 0x7F;
                std::free(event);
                if (type == XCB_EXPOSE || type == XCB_MAP_NOTIFY)
                    return;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                giveUpAt - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(connection))
                return;
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    void eventLoop()
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeUp, POLLIN, 0}};
        while (!stopping) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                handle(event);
                std::free(event);
            }
            if (xcb_connection_has_error(connection)) {
                if (handlers.lost)
                    handlers.lost("the connection to the X display broke");
                return;
            }
            // Bounded: events that another thread's read (capture) left in xcb's queue leave
            // nothing on the socket to wake the poll.
            poll(fds, 2, 50);
        }
    }

    void handle(xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7F) {
        case XCB_KEY_PRESS: {
            // Keycodes of the usual X keymaps (evdev): 9 Escape, 24 q, 65 space.
            const xcb_keycode_t key = reinterpret_cast<xcb_key_press_event_t*>(event)->detail;
            if ((key == 9 || key == 24) && handlers.quit)
                handlers.quit();
            else if (key == 65 && handlers.togglePause)
                handlers.togglePause();
            break;
        }
        case XCB_EXPOSE:
            // The server clears what was covered to the background and keeps nothing of it;
            // the last of a series of exposures asks for the redraw.
            if (reinterpret_cast<xcb_expose_event_t*>(event)->count == 0 && handlers.exposed)
                handlers.exposed();
            break;
        case XCB_DESTROY_NOTIFY:
            // Ours is destroyed only after the event thread ended, so this is another client's.
            if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window &&
                handlers.lost)
                handlers.lost("the window was destroyed by another program");
            break;
        case XCB_CLIENT_MESSAGE: {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == wmProtocols && message->data.data32[0] == wmDelete && handlers.quit)
                handlers.quit();
            break;
        }
        default:
            break;
        }
    }

    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t wmProtocols = XCB_ATOM_NONE, wmDelete = XCB_ATOM_NONE;
    WindowHandlers handlers;
    std::thread events;
    std::atomic<bool> stopping{false};
    int wakeUp = -1; // an eventfd: written once to end the event thread's wait
};

} // namespace

std::unique_ptr<IVideoWindow> openVideoWindow(int width, int height, const std::string& title,
                                              WindowHandlers handlers, std::string& error)
{
    std::unique_ptr<CXcbWindow> window(new CXcbWindow);
    if (!window->open(width, height, title, std::move(handlers), error))
        return nullptr;
    return std::unique_ptr<IVideoWindow>(window.release());
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

} // namespace kivplay
