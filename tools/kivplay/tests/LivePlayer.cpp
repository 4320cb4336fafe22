// SPDX-License-Identifier: MIT
#include "LivePlayer.h"

#include "TestPng.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kivplay {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
}

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

void writeSolidY4m(const std::string& path, int w, int h, int frames, Rgb colour)
{
    std::uint8_t y, u, v;
    rgbToYuv(colour, y, u, v);
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << w << " H" << h << " F25:1 C420jpeg\n";
    const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = ((w + 1) / 2) * ((h + 1) / 2);
    for (int i = 0; i < frames; ++i) {
        out << "FRAME\n";
        out << std::string(luma, static_cast<char>(y)) << std::string(chroma, static_cast<char>(u))
            << std::string(chroma, static_cast<char>(v));
    }
}

CLivePlayer::CLivePlayer(const std::vector<std::string>& args, const std::string& outputPrefix,
                         ErrOutput errOutput)
    : outPath(outputPrefix + ".out"), errPath(outputPrefix + ".err")
{
    std::vector<std::string> argv{KIVPLAY_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // The terminal is made here, before the fork, as ptsname is no call for a forked child.
    int slave = -1;
    if (errOutput == ErrOutput::Terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0) {
            const char* name = ptsname(terminal);
            slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        }
        termios settings{};
        if (slave >= 0 && tcgetattr(slave, &settings) == 0) {
            settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(slave, TCSANOW, &settings);
        }
        fcntl(terminal, F_SETFL, O_NONBLOCK);
    }
    pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = errOutput == ErrOutput::Terminal
                            ? slave
                            : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(&a[0]);
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    if (slave >= 0)
        close(slave);
}

CLivePlayer::~CLivePlayer()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    if (terminal >= 0)
        close(terminal);
}

void CLivePlayer::signal(int signalNumber) const
{
    if (pid > 0)
        kill(pid, signalNumber);
}

bool CLivePlayer::waitForExit(double seconds, int& code)
{
    const auto limit = after(seconds);
    while (pid > 0) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return WIFEXITED(status);
        }
        if (Clock::now() > limit)
            return false; // the destructor kills it
        pause(10);
    }
    return false;
}

std::string CLivePlayer::err() const
{
    if (terminal >= 0) {
        // Everything the terminal holds now; read often enough that kivplay never waits on it.
        char buffer[4096];
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
            terminalText.append(buffer, static_cast<std::size_t>(got));
        return terminalText;
    }
    std::ifstream in(errPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string CLivePlayer::out() const
{
    std::ifstream in(outPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool CLivePlayer::waitForErr(const std::string& text, double seconds) const
{
    const auto limit = after(seconds);
    while (err().find(text) == std::string::npos) {
        if (Clock::now() > limit)
            return false;
        pause(10);
    }
    return true;
}

CXClient::CXClient()
{
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    screen = it.data;
}

CXClient::~CXClient()
{
    if (connection)
        xcb_disconnect(connection);
}

xcb_window_t CXClient::findWindow(const std::string& titlePart, double seconds)
{
    const auto limit = after(seconds);
    while (valid() && screen) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
        xcb_window_t found = 0;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
                xcb_get_property_reply_t* name = xcb_get_property_reply(
                    connection,
                    xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                     0, 1024),
                    nullptr);
                if (name) {
                    const std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                                           xcb_get_property_value_length(name));
                    if (text.find(titlePart) != std::string::npos)
                        found = children[i];
                    std::free(name);
                }
            }
            std::free(tree);
        }
        if (found || Clock::now() > limit)
            return found;
        pause(20);
    }
    return 0;
}

void CXClient::pressKey(xcb_window_t window, xcb_keycode_t key)
{
    xcb_key_press_event_t event{};
    event.response_type = XCB_KEY_PRESS;
    event.detail = key;
    event.root = screen->root;
    event.event = window;
    event.same_screen = 1;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_KEY_PRESS,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

void CXClient::coverAndUncover(xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return;
    const xcb_window_t cover = xcb_generate_id(connection);
    const std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, cover, screen->root, geometry->x,
                      geometry->y, geometry->width, geometry->height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    std::free(geometry);
    xcb_map_window(connection, cover);
    xcb_flush(connection);
    pause(200);
    xcb_destroy_window(connection, cover);
    xcb_flush(connection);
}

void CXClient::destroy(xcb_window_t window)
{
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
}

bool CXClient::centreColour(xcb_window_t window, Rgb& colour)
{
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return false;
    const int w = geometry->width, h = geometry->height, depth = geometry->depth;
    std::free(geometry);
    constexpr int side = 7;
    if (w < side || h < side || depth != 24)
        return false;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                      static_cast<std::int16_t>(w / 2 - side / 2),
                      static_cast<std::int16_t>(h / 2 - side / 2), side, side, ~0u),
        nullptr);
    if (!image)
        return false;
    // Xvfb's 24-bit TrueColor: 32 bits a pixel, bytes B, G, R, X.
    const std::uint8_t* p = xcb_get_image_data(image);
    const bool whole = xcb_get_image_data_length(image) >= side * side * 4;
    RgbImage block;
    block.width = block.height = side;
    block.pixels.resize(side * side * 3);
    for (int i = 0; whole && i < side * side; ++i) {
        block.pixels[3 * i] = p[4 * i + 2];
        block.pixels[3 * i + 1] = p[4 * i + 1];
        block.pixels[3 * i + 2] = p[4 * i];
    }
    std::free(image);
    if (whole)
        colour = meanAround(block, side / 2, side / 2, side / 2);
    return whole;
}

bool CXClient::waitForCentre(xcb_window_t window, Rgb colour, int tolerance, double seconds)
{
    const auto limit = after(seconds);
    for (;;) {
        Rgb got{};
        if (centreColour(window, got) && closeTo(got, colour, tolerance))
            return true;
        if (Clock::now() > limit)
            return false;
        pause(20);
    }
}

} // namespace test
} // namespace kivplay
