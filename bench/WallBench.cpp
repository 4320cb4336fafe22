// SPDX-License-Identifier: MIT
// A video wall: N windows tiled over a 1920x1080 part of the screen, each showing a 704x576
// I420 stream at 25 pictures a second through a renderer of its own on a thread of its own,
// all timed against one shared clock, for 10 s. Once with every stream's pictures due at the
// same instants, once with the streams' due times spread evenly over the 40 ms interval, as
// independent live sources arrive. Each host thread sleeps until its picture's due span opens
// and only then calls InputData. The span is 4 ms (frameRate 4: shown at most 3 ms before the
// timestamp), where the examples and kivplay give their single stream 2: the renderer's wait
// holds a picture whose clock reads its timestamp itself until the next millisecond, polling
// the clock all that time, and when 64 pictures fall due at once the last threads to get a
// processor reach the wait a millisecond or more after their span opened. With a 2 ms span the
// equal due times cost 130,000 to 290,000 clock polls (sched_yield) a second at N = 64 and
// about 1.6 times the CPU per picture of spread ones; a 4 ms span leaves those threads still
// inside it (a few thousand polls a second at most).
//
// Prints, for N = 1, 4, 16, 36 and 64 and both modes: the pictures shown, those shown more
// than 20 ms after their timestamp and the worst lateness (InputData's return against the
// timestamp), and the CPU per picture of this process and of the X server (user + system time
// from /proc, the server found by its display number or given as KIV_XSERVER_PID). Nothing is
// asserted.
//
//   KIV_XVFB_SCREEN=1920x1080x24 scripts/with-xvfb.sh build/linux/bench/kiv_wall_bench
//   ... kiv_wall_bench [--seconds S] [--counts 1,4,16] [--lead MS] [--span MS]
//       --lead MS: wake MS milliseconds before the due span opens (the cost of waking early:
//       InputData polls the clock for that long)
//       --span MS: the due span (frameRate) given with each picture, 2 to 40 (default 4)
#include "Render.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPictureWidth = 704, kPictureHeight = 576;
constexpr int kIntervalMs = 40;
constexpr int kDefaultDueSpan = 4; // shown within the 3 ms before the timestamp
constexpr double kLateMs = 20;

// The shared clock: milliseconds since the run's start on the steady clock.
class CWallClock : public IPlayer {
public:
    explicit CWallClock(timespec start) : start(start) {}
    unsigned int getPlayTime() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return unsigned(SinceStartNs(now) / 1000000);
    }
    long long SinceStartNs(const timespec& t) const {
        return (t.tv_sec - start.tv_sec) * 1000000000LL + (t.tv_nsec - start.tv_nsec);
    }
    // Sleeps until the clock reads `ms` (its millisecond opens), not a moment before.
    void SleepUntil(long long ms) const {
        timespec at = start;
        const long long ns = at.tv_nsec + ms * 1000000LL;
        at.tv_sec += ns / 1000000000LL;
        at.tv_nsec = ns % 1000000000LL;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }

private:
    timespec start;
};

std::vector<unsigned char> MakePicture(int seed) {
    const int cw = kPictureWidth / 2, ch = kPictureHeight / 2;
    std::vector<unsigned char> picture(std::size_t(kPictureWidth) * kPictureHeight + 2 * cw * ch);
    unsigned char* y = picture.data();
    unsigned char* u = y + kPictureWidth * kPictureHeight;
    unsigned char* v = u + cw * ch;
    for (int r = 0; r < kPictureHeight; ++r)
        for (int c = 0; c < kPictureWidth; ++c)
            y[r * kPictureWidth + c] = static_cast<unsigned char>(16 + (r + c + seed * 13) % 220);
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            u[r * cw + c] = static_cast<unsigned char>(64 + (c + seed) % 128);
            v[r * cw + c] = static_cast<unsigned char>(64 + r % 128);
        }
    return picture;
}

double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// user + system time of process `pid` in ms, from /proc; negative when unreadable.
double CpuMsOf(long pid) {
    if (pid <= 0)
        return -1;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The X server of DISPLAY: a process named Xvfb, Xorg, X or Xephyr with the display as an
// argument.
long FindXServer() {
    if (const char* given = std::getenv("KIV_XSERVER_PID"))
        return std::atol(given);
    const char* display = std::getenv("DISPLAY");
    if (!display)
        return -1;
    std::string wanted = display;
    if (const std::size_t colon = wanted.find(':'); colon != std::string::npos)
        wanted = wanted.substr(colon);
    if (const std::size_t dot = wanted.find('.'); dot != std::string::npos)
        wanted = wanted.substr(0, dot);
    long found = -1;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const long pid = std::atol(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream cmdline(std::string("/proc/") + entry->d_name + "/cmdline");
            std::string all((std::istreambuf_iterator<char>(cmdline)), {});
            std::vector<std::string> args;
            for (std::size_t at = 0; at < all.size();) {
                const std::size_t end = all.find('\0', at);
                args.push_back(all.substr(at, end - at));
                at = end == std::string::npos ? all.size() : end + 1;
            }
            if (args.empty())
                continue;
            const std::string name = args[0].substr(args[0].rfind('/') + 1);
            if (name != "Xvfb" && name != "Xorg" && name != "X" && name != "Xephyr")
                continue;
            if (std::find(args.begin() + 1, args.end(), wanted) != args.end())
                found = pid;
        }
        closedir(proc);
    }
    return found;
}

struct CStream {
    xcb_window_t window = 0;
    std::vector<unsigned char> picture;
    int offsetMs = 0; // its due times' place in the interval
    // Results.
    int shown = 0, late = 0;
    double worstMs = 0;
};

struct CWall {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

xcb_window_t MakeWindow(CWall& wall, int x, int y, int width, int height) {
    const xcb_window_t id = xcb_generate_id(wall.connection);
    const std::uint32_t values[] = {wall.screen->black_pixel, 1};
    xcb_create_window(wall.connection, XCB_COPY_FROM_PARENT, id, wall.screen->root,
                      std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      wall.screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(wall.connection, id);
    return id;
}

struct CResult {
    int pictures = 0, late = 0;
    double worstMs = 0, hostCpuMs = 0, serverCpuMs = 0;
};

// One stream's thread: a renderer of its own, pictures due every 40 ms from `first` on.
// How each host thread waits: the due span it gives its pictures, and how long before the span
// opens it wakes.
struct CHostWait {
    int spanMs = kDefaultDueSpan;
    int leadMs = 0;
};

void Play(CStream& stream, CWallClock& clock, long long firstMs, long long endMs, CHostWait wait,
          std::atomic<int>& ready) {
    CRender render;
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(stream.window));
    if (render.Init(window, kPictureWidth, kPictureHeight, PIXFMT_I420) != 0) {
        ++ready;
        return;
    }
    // One untimed picture first: it starts the renderer's connection and shared memory.
    render.InputData(stream.picture.data(), unsigned(stream.picture.size()), nullptr);
    render.setPlayer(&clock);
    ++ready;
    for (long long due = firstMs + stream.offsetMs; due < endMs; due += kIntervalMs) {
        mediaParam timing = {};
        timing.frameRate = static_cast<unsigned short>(wait.spanMs);
        timing.timestamp = unsigned(due);
        clock.SleepUntil(due - (wait.spanMs - 1) - wait.leadMs);
        render.InputData(stream.picture.data(), unsigned(stream.picture.size()), &timing);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double lateMs = double(clock.SinceStartNs(now)) / 1e6 - double(due);
        ++stream.shown;
        if (lateMs > kLateMs)
            ++stream.late;
        stream.worstMs = std::max(stream.worstMs, lateMs);
    }
    render.UnInit();
}

CResult RunWall(CWall& wall, int count, bool spread, double seconds, CHostWait wait,
                long server) {
    const int columns = int(std::ceil(std::sqrt(double(count))));
    const int rows = (count + columns - 1) / columns;
    const int tileWidth = 1920 / columns, tileHeight = 1080 / rows;
    std::vector<CStream> streams(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        CStream& s = streams[std::size_t(i)];
        s.window = MakeWindow(wall, (i % columns) * tileWidth, (i / columns) * tileHeight,
                              tileWidth, tileHeight);
        s.picture = MakePicture(i);
        s.offsetMs = spread ? i * kIntervalMs / count : 0;
    }
    // Mapped before the clock starts.
    free(xcb_get_input_focus_reply(wall.connection, xcb_get_input_focus(wall.connection),
                                   nullptr));
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    CWallClock clock(start);
    // The timed pictures start a second in, once every renderer has shown its first.
    const long long firstMs = 1000;
    const long long endMs = firstMs + (long long)(seconds * 1000);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (CStream& s : streams)
        threads.emplace_back(Play, std::ref(s), std::ref(clock), firstMs, endMs, wait,
                             std::ref(ready));
    while (ready < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // CPU is counted over the timed pictures only.
    clock.SleepUntil(firstMs - 5);
    const double hostBefore = ProcessCpuMs(), serverBefore = CpuMsOf(server);
    for (std::thread& t : threads)
        t.join();
    CResult r;
    r.hostCpuMs = ProcessCpuMs() - hostBefore;
    const double serverAfter = CpuMsOf(server);
    r.serverCpuMs = serverBefore >= 0 && serverAfter >= 0 ? serverAfter - serverBefore : -1;
    for (const CStream& s : streams) {
        r.pictures += s.shown;
        r.late += s.late;
        r.worstMs = std::max(r.worstMs, s.worstMs);
        xcb_destroy_window(wall.connection, s.window);
    }
    xcb_flush(wall.connection);
    return r;
}

std::vector<int> ParseCounts(const char* text) {
    std::vector<int> counts;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (const int n = std::atoi(item.c_str()); n > 0)
            counts.push_back(n);
    return counts;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    CHostWait wait;
    std::vector<int> counts = {1, 4, 16, 36, 64};
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kiv_wall_bench: %s wants a value\n", argv[i]);
            return 2;
        }
        if (option == "--seconds")
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (option == "--lead")
            wait.leadMs = std::max(0, std::atoi(argv[i + 1]));
        else if (option == "--span")
            wait.spanMs = std::clamp(std::atoi(argv[i + 1]), 2, kIntervalMs);
        else if (option == "--counts")
            counts = ParseCounts(argv[i + 1]);
        else {
            std::fprintf(stderr, "kiv_wall_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    CWall wall;
    wall.connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(wall.connection)) {
        std::fprintf(stderr, "kiv_wall_bench: no X display (run it under scripts/with-xvfb.sh)\n");
        return 1;
    }
    wall.screen = xcb_setup_roots_iterator(xcb_get_setup(wall.connection)).data;
    if (wall.screen->width_in_pixels < 1920 || wall.screen->height_in_pixels < 1080) {
        std::fprintf(stderr, "kiv_wall_bench: the screen is %dx%d, smaller than the wall "
                             "(set KIV_XVFB_SCREEN=1920x1080x24)\n",
                     wall.screen->width_in_pixels, wall.screen->height_in_pixels);
        return 1;
    }
    const long server = FindXServer();
    cpu_set_t allowed;
    int cpus = int(std::thread::hardware_concurrency());
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cpus = CPU_COUNT(&allowed);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%dx%d I420 at 25 a second, %.0f s a case, %d CPUs, a %d ms due span, wake %d ms "
                "before it opens, X server %s (pid %ld), load average %.2f %.2f %.2f\n",
                kPictureWidth, kPictureHeight, seconds, cpus, wait.spanMs, wait.leadMs,
                server > 0 ? "found" : "not found", server, load[0], load[1], load[2]);
    std::printf("%5s %-7s %9s %6s %9s %10s %10s %10s\n", "N", "due", "pictures", "late",
                "worst ms", "host ms", "X ms", "sum ms");
    for (int count : counts)
        for (bool spread : {false, true}) {
            const CResult r = RunWall(wall, count, spread, seconds, wait, server);
            const double n = std::max(1, r.pictures);
            std::printf("%5d %-7s %9d %6d %9.1f %10.3f %10.3f %10.3f\n", count,
                        spread ? "spread" : "equal", r.pictures, r.late, r.worstMs,
                        r.hostCpuMs / n, r.serverCpuMs / n,
                        (r.hostCpuMs + std::max(0.0, r.serverCpuMs)) / n);
            std::fflush(stdout);
        }
    xcb_disconnect(wall.connection);
    return 0;
}
