// SPDX-License-Identifier: MIT
// The whole per-picture path as a host sees it: a 1080p I420 picture handed to CRender untimed,
// into a 1280x720 and a 1920x1080 window, against the least a single thread can do for the same
// picture, measured in the same run on the same display: libyuv's bilinear I420Scale (when the
// sizes differ), I420ToARGB into a shared-memory image and one checked ShmPutImage, whose check
// waits until the server has carried the put out, as InputData does before it returns. Then
// eight renderers on eight threads at once, against eight times one; and eight that paint their
// windows as well, against eight times one.
//
// Prints figures and ratios only; nothing is asserted. Wall and CPU times are this process's
// (all its threads); the X server's own work shows in the wall time only. Allocations count
// every malloc-family call in the process, libxcb's included.
//
//   KIV_XVFB_SCREEN=5120x1440x24 scripts/with-xvfb.sh build/linux/bench/kiv_path_bench [pictures]
//   scripts/with-xvfb.sh build/linux/bench/kiv_path_bench [cycles] painting   (that case alone)
#include "AllocationCount.h"
#include "Render.h"

#include <libyuv.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <vector>

namespace {

constexpr int pictureWidth = 1920, pictureHeight = 1080;
constexpr int warmUpPictures = 20; // the first pictures at a size set up buffers and segments

struct Size {
    int width, height;
};

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Figures {
    double wallMs = 0, cpuMs = 0, allocations = 0; // per picture
};

// Runs `one` (which shows one picture) `count` times after the warm-up.
Figures measure(int count, const std::function<void()>& one)
{
    for (int i = 0; i < warmUpPictures; ++i)
        one();
    const long long allocatedBefore = kivtest::Allocations();
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        one();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wallBefore;
    Figures f;
    f.wallMs = wall.count() / count;
    f.cpuMs = (cpuSeconds() - cpuBefore) * 1000 / count;
    f.allocations = static_cast<double>(kivtest::Allocations() - allocatedBefore) / count;
    return f;
}

// A 1080p I420 picture with some structure in every plane.
std::vector<unsigned char> makePicture()
{
    const int cw = pictureWidth / 2, ch = pictureHeight / 2;
    std::vector<unsigned char> picture(pictureWidth * pictureHeight + 2 * cw * ch);
    unsigned char* y = picture.data();
    unsigned char* u = y + pictureWidth * pictureHeight;
    unsigned char* v = u + cw * ch;
    for (int r = 0; r < pictureHeight; ++r)
        for (int c = 0; c < pictureWidth; ++c)
            y[r * pictureWidth + c] = static_cast<unsigned char>(16 + (r + c) % 220);
    for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
            u[r * cw + c] = static_cast<unsigned char>(64 + c % 128);
            v[r * cw + c] = static_cast<unsigned char>(64 + r % 128);
        }
    return picture;
}

// The display connection and the windows the renderers draw into.
class CDisplay {
public:
    CDisplay()
    {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection))
            return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    ~CDisplay() { xcb_disconnect(connection); }
    bool valid() const { return screen != nullptr; }
    xcb_connection_t* get() const { return connection; }
    Size screenSize() const { return {screen->width_in_pixels, screen->height_in_pixels}; }
    bool trueColor32() const { return screen->root_depth == 24; }

    // A mapped borderless window, shown before this returns.
    xcb_window_t window(int x, int y, Size size)
    {
        const xcb_window_t id = xcb_generate_id(connection);
        const std::uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screen->root,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(size.width),
                          static_cast<std::uint16_t>(size.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection, id);
        xcb_flush(connection);
        while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
            const bool exposed = (event->response_type & 0x7F) == XCB_EXPOSE;
            std::free(event);
            if (exposed)
                break;
        }
        return id;
    }
    void destroy(xcb_window_t id)
    {
        xcb_destroy_window(connection, id);
        xcb_flush(connection);
    }

private:
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

HWND handleOf(xcb_window_t window)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

// The reference: what one thread must do at the least for one picture, with a connection of
// its own as each renderer has.
class CReferencePath {
public:
    CReferencePath(xcb_window_t window, Size size) : window(window), size(size)
    {
        connection = xcb_connect(nullptr, nullptr);
        const int cw = (size.width + 1) / 2, ch = (size.height + 1) / 2;
        scaled.resize(static_cast<std::size_t>(size.width) * size.height + 2 * cw * ch);
        const std::size_t bytes = static_cast<std::size_t>(size.width) * size.height * 4;
        segmentId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        image = static_cast<std::uint8_t*>(shmat(segmentId, nullptr, 0));
        segment = xcb_generate_id(connection);
        xcb_shm_attach(connection, segment, static_cast<std::uint32_t>(segmentId), 0);
        gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, window, 0, nullptr);
        xcb_flush(connection);
    }
    ~CReferencePath()
    {
        xcb_shm_detach(connection, segment);
        xcb_free_gc(connection, gc);
        xcb_disconnect(connection);
        shmdt(image);
        shmctl(segmentId, IPC_RMID, nullptr);
    }
    bool valid() const { return image != reinterpret_cast<std::uint8_t*>(-1) && segmentId >= 0; }

    void show(const unsigned char* picture)
    {
        const int w = size.width, h = size.height;
        const int pcw = pictureWidth / 2, pch = pictureHeight / 2;
        const unsigned char* y = picture;
        const unsigned char* u = y + pictureWidth * pictureHeight;
        const unsigned char* v = u + pcw * pch;
        int ys = pictureWidth, cs = pcw;
        if (w != pictureWidth || h != pictureHeight) {
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            unsigned char* sy = scaled.data();
            unsigned char* su = sy + w * h;
            unsigned char* sv = su + cw * ch;
            libyuv::I420Scale(y, ys, u, cs, v, cs, pictureWidth, pictureHeight, sy, w, su, cw, sv,
                              cw, w, h, libyuv::kFilterBilinear);
            y = sy;
            u = su;
            v = sv;
            ys = w;
            cs = cw;
        }
        libyuv::I420ToARGB(y, ys, u, cs, v, cs, image, w * 4, w, h);
        const auto cookie = xcb_shm_put_image_checked(
            connection, window, gc, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
            0, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0, 0, 24,
            XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
        std::free(xcb_request_check(connection, cookie));
    }

private:
    xcb_connection_t* connection;
    xcb_window_t window;
    Size size;
    std::vector<unsigned char> scaled;
    int segmentId = -1;
    std::uint8_t* image = nullptr;
    xcb_shm_seg_t segment = 0;
    xcb_gcontext_t gc = 0;
};

struct Renderer {
    CRender render;
    bool ready = false;
    Renderer(xcb_window_t window)
    {
        ready = render.Init(handleOf(window), pictureWidth, pictureHeight, PIXFMT_I420) == 0;
    }
    ~Renderer() { render.UnInit(); }
    void show(const std::vector<unsigned char>& picture)
    {
        render.InputData(picture.data(), static_cast<unsigned int>(picture.size()), nullptr);
    }
};

void printRow(const char* window, const char* path, const Figures& f)
{
    std::printf("%-10s %-11s %8.3f %8.3f %10.1f\n", window, path, f.wallMs, f.cpuMs, f.allocations);
}

// `count` pictures on each of `threads` threads at once; each thread sets up its own path
// first (`make` returns a function that shows one picture). Returns the wall time per picture
// over all threads.
double concurrentWallMs(int threads, int count,
                        const std::function<std::function<void()>(int)>& make)
{
    std::vector<std::function<void()>> shows(threads);
    for (int t = 0; t < threads; ++t)
        shows[t] = make(t);
    for (auto& show : shows)
        for (int i = 0; i < warmUpPictures; ++i)
            show();
    std::atomic<int> waiting{threads};
    std::vector<std::thread> workers;
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            if (--waiting == 0)
                start = std::chrono::steady_clock::now();
            while (waiting.load() > 0) {
            }
            for (int i = 0; i < count; ++i)
                shows[t]();
        });
    for (auto& w : workers)
        w.join();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return wall.count() / (static_cast<double>(threads) * count);
}

// Eight renderers that paint as well as show, on eight threads: each initialises its renderer,
// shows a few small pictures into a small window of its own and uninitialises it (which paints
// the window), over and over. Small, so that the cycle is mostly set-up, paints and round
// trips rather than conversion (which the renderers would share the lanes for): renderers that
// waited for one another's pictures or round trips would take up to eight times as long at
// once as alone. The figure is the throughput of eight at once over eight times that of one
// alone (1: none waits for another; 0.125: they take turns).
void paintingAndShowing(CDisplay& display, int cycles)
{
    constexpr int threads = 8, pictures = 3;
    constexpr Size small{160, 120};
    const std::vector<unsigned char> picture(small.width * small.height * 3 / 2, 100);
    std::vector<xcb_window_t> windows;
    for (int t = 0; t < threads; ++t)
        windows.push_back(display.window(t * (small.width + 10), 0, small));
    auto cycleOn = [&picture, small](xcb_window_t window) {
        CRender render;
        render.Init(handleOf(window), small.width, small.height, PIXFMT_I420);
        for (int i = 0; i < pictures; ++i)
            render.InputData(picture.data(), static_cast<unsigned int>(picture.size()), nullptr);
        render.UnInit();
    };
    const double alone = measure(cycles, [&] { cycleOn(windows[0]); }).wallMs;
    const double together = concurrentWallMs(threads, cycles, [&](int t) {
        return std::function<void()>([&cycleOn, &windows, t] { cycleOn(windows[t]); });
    });
    std::printf("eight painting and showing (%d threads, %dx%d, Init + %d pictures + UnInit a "
                "cycle): wall %.3f ms a cycle alone, %.3f over all at once; %.2f of eight times "
                "one\n",
                threads, small.width, small.height, pictures, alone, together,
                alone / (threads * together));
    for (xcb_window_t w : windows)
        display.destroy(w);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    CDisplay display;
    if (!display.valid()) {
        std::fprintf(stderr, "kiv_path_bench: no X display (run it under scripts/with-xvfb.sh)\n");
        return 1;
    }
    if (!display.trueColor32()) {
        std::fprintf(stderr, "kiv_path_bench: the reference path wants a 24-bit display\n");
        return 1;
    }
    const Size screen = display.screenSize();
    if (argc > 2 && std::string(argv[2]) == "painting") {
        paintingAndShowing(display, count);
        return 0;
    }
    if (screen.width < 1920 || screen.height < 1080) {
        std::fprintf(stderr, "kiv_path_bench: the screen is %dx%d; a 1920x1080 window would be "
                             "clipped (set KIV_XVFB_SCREEN=5120x1440x24)\n",
                     screen.width, screen.height);
        return 1;
    }
    const std::vector<unsigned char> picture = makePicture();
    // The CPUs this process may run on (taskset narrows them), as the library's lanes count them.
    unsigned cpus = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cpus = unsigned(CPU_COUNT(&allowed));
    std::printf("1080p I420 picture, untimed, %d pictures a case after %d to warm up; %u CPUs\n",
                count, warmUpPictures, cpus);
    std::printf("%-10s %-11s %8s %8s %10s\n", "window", "path", "wall ms", "CPU ms", "allocs");

    struct Result {
        Size size;
        Figures renderer, reference;
    };
    std::vector<Result> results;
    for (Size size : {Size{1280, 720}, Size{1920, 1080}}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        Result result{size, {}, {}};
        {
            const xcb_window_t window = display.window(0, 0, size);
            Renderer renderer(window);
            if (!renderer.ready) {
                std::fprintf(stderr, "kiv_path_bench: Init failed for %s\n", name.c_str());
                return 1;
            }
            result.renderer = measure(count, [&] { renderer.show(picture); });
            display.destroy(window);
        }
        {
            const xcb_window_t window = display.window(0, 0, size);
            CReferencePath reference(window, size);
            if (!reference.valid()) {
                std::fprintf(stderr, "kiv_path_bench: no shared memory for the reference\n");
                return 1;
            }
            result.reference = measure(count, [&] { reference.show(picture.data()); });
            display.destroy(window);
        }
        printRow(name.c_str(), "CRender", result.renderer);
        printRow("", "reference", result.reference);
        std::printf("%-10s %-11s %8.2f %8.2f   (CRender / reference)\n", "", "ratio",
                    result.renderer.wallMs / result.reference.wallMs,
                    result.renderer.cpuMs / result.reference.cpuMs);
        results.push_back(result);
    }

    // Eight 1280x720 windows side by side, so that none covers another.
    constexpr int threads = 8;
    const Size each{1280, 720};
    if (screen.width < 4 * each.width || screen.height < 2 * each.height) {
        std::printf("eight at once: skipped, the screen is %dx%d (needs %dx%d)\n", screen.width,
                    screen.height, 4 * each.width, 2 * each.height);
        return 0;
    }
    std::vector<xcb_window_t> windows;
    for (int t = 0; t < threads; ++t)
        windows.push_back(display.window(t % 4 * each.width, t / 4 * each.height, each));
    std::vector<std::unique_ptr<Renderer>> renderers;
    std::vector<std::unique_ptr<CReferencePath>> references;
    const double rendererEight = concurrentWallMs(threads, count, [&](int t) {
        renderers.emplace_back(new Renderer(windows[t]));
        Renderer* r = renderers.back().get();
        return std::function<void()>([r, &picture] { r->show(picture); });
    });
    renderers.clear();
    const double referenceEight = concurrentWallMs(threads, count, [&](int t) {
        references.emplace_back(new CReferencePath(windows[t], each));
        CReferencePath* r = references.back().get();
        return std::function<void()>([r, &picture] { r->show(picture.data()); });
    });
    references.clear();
    // Throughput of eight at once over eight times the throughput of one alone.
    std::printf("eight at once (8 threads, 1280x720 each): wall %.3f ms a picture over all; "
                "%.2f of eight times one (reference path: %.2f)\n",
                rendererEight, results[0].renderer.wallMs / (threads * rendererEight),
                results[0].reference.wallMs / (threads * referenceEight));
    for (xcb_window_t w : windows)
        display.destroy(w);
    paintingAndShowing(display, count);
    return 0;
}
