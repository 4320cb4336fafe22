// SPDX-License-Identifier: MIT
// The real kivrender.dll in a host process, as a player uses it: pictures go in through the
// exported members and are read back from the screen. Runs under Wine in an Xvfb display (see
// scripts/test-windows.sh); every picture is shown in a top-level window, since Wine's OpenGL
// renderer does not bring a child window's drawing to the screen.
#include "Pictures.h"
#include "Render.h"
#include "WineScreen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace kivtest;

namespace {

constexpr int kPictureWidth = 64;
constexpr int kPictureHeight = 48;

const char* CodeName(enuPixFmt code)
{
    switch (code) {
    case PIXFMT_I420: return "I420";
    case PIXFMT_YV12: return "YV12";
    case PIXFMT_RGB: return "RGB";
    case PIXFMT_YUY2: return "YUY2";
    }
    return "unknown";
}

RECT WindowRect(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

RECT Grown(RECT r, int by)
{
    return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by};
}

struct Probe {
    const char* where;
    int x, y;
    Rgb expected;
    // At a picture's edge the blit's filtering may blend in its neighbours (Wine's YUV planes
    // wrap around there), so such a probe only has to be nearer to its own colour than to any
    // other the screen may show.
    bool nearest = false;
};

int Distance(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

void ExpectColours(const ScreenShot& shot, const std::vector<Probe>& probes, int tolerance,
                   const std::vector<Rgb>& others = {})
{
    ASSERT_TRUE(shot.Valid()) << "the screen could not be read back";
    for (const Probe& p : probes) {
        const Rgb seen = shot.At(p.x, p.y);
        if (p.nearest) {
            for (Rgb other : others) {
                if (Distance(other, p.expected) == 0)
                    continue;
                EXPECT_LT(Distance(seen, p.expected), Distance(seen, other))
                    << p.where << " at (" << p.x << ", " << p.y << "): saw " << Describe(seen)
                    << ", nearer to " << Describe(other) << " than to " << Describe(p.expected);
            }
            continue;
        }
        EXPECT_TRUE(Near(seen, p.expected, tolerance))
            << p.where << " at (" << p.x << ", " << p.y << "): saw " << Describe(seen)
            << ", expected " << Describe(p.expected) << " within " << tolerance;
    }
}

std::vector<Rgb> ScreenColours(const Quadrants& q)
{
    return {q.topLeft, q.topRight, q.bottomLeft, q.bottomRight, kBackdropColour, kCoverColour,
            kMarkerColour, kClearColour, Rgb{0, 0, 0}};
}

void ExpectPicture(const ScreenShot& shot, const std::vector<Probe>& probes, const Quadrants& q,
                   int tolerance)
{
    ExpectColours(shot, probes, tolerance, ScreenColours(q));
}

// Where a picture stretched onto `r` shows each quadrant, its corners and the quadrant borders
// along the middle lines, and the backdrop just outside.
std::vector<Probe> PictureProbes(const RECT& r, const Quadrants& q)
{
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int qx = r.left + w / 4, qy = r.top + h / 4;
    const int rx = r.left + 3 * w / 4, by = r.top + 3 * h / 4;
    return {
        {"top-left quadrant", qx, qy, q.topLeft},
        {"top-right quadrant", rx, qy, q.topRight},
        {"bottom-left quadrant", qx, by, q.bottomLeft},
        {"bottom-right quadrant", rx, by, q.bottomRight},
        {"top-left corner", r.left, r.top, q.topLeft, true},
        {"top-right corner", r.right - 1, r.top, q.topRight, true},
        {"bottom-left corner", r.left, r.bottom - 1, q.bottomLeft, true},
        {"bottom-right corner", r.right - 1, r.bottom - 1, q.bottomRight, true},
        {"left of the vertical border", r.left + 2 * w / 5, qy, q.topLeft},
        {"right of the vertical border", r.left + 3 * w / 5, qy, q.topRight},
        {"above the horizontal border", qx, r.top + 2 * h / 5, q.topLeft},
        {"below the horizontal border", qx, r.top + 3 * h / 5, q.bottomLeft},
    };
}

std::vector<Probe> OutsideProbes(const RECT& r)
{
    const int mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
    return {
        {"left of the window", r.left - 3, my, kBackdropColour},
        {"right of the window", r.right + 2, my, kBackdropColour},
        {"above the window", mx, r.top - 3, kBackdropColour},
        {"below the window", mx, r.bottom + 2, kBackdropColour},
    };
}

std::vector<Probe> FilledProbes(const RECT& r, Rgb colour)
{
    std::vector<Probe> probes = PictureProbes(r, Quadrants{colour, colour, colour, colour});
    for (Probe& p : probes)
        p.where = "inside the window";
    return probes;
}

// A player whose clock runs on a thread of its own, one unit a millisecond from construction.
class ThreadClock : public IPlayer {
public:
    ThreadClock() : ticker([this] { Run(); }) {}
    ~ThreadClock()
    {
        stop = true;
        ticker.join();
    }

    unsigned int getPlayTime() override
    {
        const unsigned int value = now.load();
        lastRead = value;
        ++reads;
        return value;
    }

    unsigned int lastRead = 0;
    int reads = 0;

private:
    void Run()
    {
        LARGE_INTEGER frequency, start, current;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        while (!stop) {
            QueryPerformanceCounter(&current);
            now = static_cast<unsigned int>((current.QuadPart - start.QuadPart) * 1000 /
                                            frequency.QuadPart);
            Sleep(1);
        }
    }

    std::atomic<unsigned int> now{0};
    std::atomic<bool> stop{false};
    std::thread ticker;
};

class StoppedClock : public IPlayer {
public:
    unsigned int getPlayTime() override { return 0xFFFFFFFFu; }
};

mediaParam Timing(unsigned int timestamp, unsigned short frameRate)
{
    mediaParam param;
    std::memset(&param, 0, sizeof(param));
    param.frameRate = frameRate;
    param.timestamp = timestamp;
    return param;
}

// Shows one picture as a player shows a still scene: a few times in a row with the message loop
// running in between, read back afterwards. Under Wine a read right after a blit returns the
// screen from before it, and a window whose message loop stays idle for a while after a blit
// may get its own (never painted) content put back over the picture; a steady stream of
// pictures, as in playback, shows neither.
void Play(CRender& render, const std::vector<std::uint8_t>& picture, int times = 6)
{
    for (int i = 0; i < times; ++i) {
        EXPECT_EQ(render.InputData(picture.data(), static_cast<unsigned>(picture.size()), nullptr),
                  0);
        PumpMessages(30);
    }
}

class WineScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ShowBackdrop(); }
    void TearDown() override
    {
        for (HWND w : windows)
            if (IsWindow(w))
                DestroyWindow(w);
        PumpMessages(50);
    }

    HWND Window(int x, int y, int width, int height, const Rgb* fill = nullptr,
                bool topmost = false)
    {
        HWND w = CreateTopWindow(x, y, width, height, fill, topmost);
        EXPECT_NE(w, nullptr);
        windows.push_back(w);
        PumpMessages(50);
        return w;
    }

    std::vector<HWND> windows;
};

bool UnderNo3d()
{
    char value[256] = {};
    const DWORD n = GetEnvironmentVariableA("WINE_D3D_CONFIG", value, sizeof(value));
    return n > 0 && n < sizeof(value) && std::strstr(value, "no3d") != nullptr;
}

} // namespace

// ---- every format onto windows equal to, larger and smaller than the picture -------------

struct WindowSize {
    const char* name;
    int width, height;
};

class ShowsEachFormat
    : public WineScreenTest,
      public ::testing::WithParamInterface<std::tuple<enuPixFmt, WindowSize>> {};

TEST_P(ShowsEachFormat, StretchedOntoTheWholeWindow)
{
    const enuPixFmt code = std::get<0>(GetParam());
    const WindowSize size = std::get<1>(GetParam());
    HWND window = Window(120, 90, size.width, size.height);
    ASSERT_NE(window, nullptr);

    std::unique_ptr<CRender> render(new CRender);
    ASSERT_EQ(render->Init(window, kPictureWidth, kPictureHeight, code), 0);
    const auto picture = MakePicture(code, kPictureWidth, kPictureHeight, kPictureA);
    Play(*render, picture);

    const RECT r = WindowRect(window);
    ScreenShot shot(Grown(r, 8));
    ExpectPicture(shot, PictureProbes(r, kPictureA), kPictureA, ColourTolerance(code));
    ExpectColours(shot, OutsideProbes(r), 0);
    render->UnInit();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ShowsEachFormat,
    ::testing::Combine(::testing::Values(PIXFMT_I420, PIXFMT_YV12, PIXFMT_RGB, PIXFMT_YUY2),
                       ::testing::Values(WindowSize{"same", kPictureWidth, kPictureHeight},
                                         WindowSize{"larger", 200, 120},
                                         WindowSize{"smaller", 40, 30})),
    [](const ::testing::TestParamInfo<std::tuple<enuPixFmt, WindowSize>>& info) {
        return std::string(CodeName(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

// ---- geometry that changes between pictures ------------------------------------------------

TEST_F(WineScreenTest, FollowsAWindowMovedAndResizedBetweenPictures)
{
    HWND window = Window(60, 60, 120, 90);
    std::unique_ptr<CRender> render(new CRender);
    ASSERT_EQ(render->Init(window, kPictureWidth, kPictureHeight, PIXFMT_I420), 0);
    const auto first = MakePicture(PIXFMT_I420, kPictureWidth, kPictureHeight, kPictureA);
    Play(*render, first);
    const RECT before = WindowRect(window);
    ExpectPicture(ScreenShot(Grown(before, 8)), PictureProbes(before, kPictureA), kPictureA, 16);

    SetWindowPos(window, nullptr, 320, 220, 160, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    PumpMessages();
    const auto second = MakePicture(PIXFMT_I420, kPictureWidth, kPictureHeight, kPictureB);
    Play(*render, second);

    const RECT after = WindowRect(window);
    ASSERT_EQ(after.left, 320);
    ExpectPicture(ScreenShot(Grown(after, 8)), PictureProbes(after, kPictureB), kPictureB, 16);
    // Nothing of the second picture lands where the window was.
    ExpectColours(ScreenShot(before), FilledProbes(before, kBackdropColour), 0);
}

TEST_F(WineScreenTest, DrawsOnlyWhereAPartlyCoveredWindowIsVisible)
{
    HWND window = Window(100, 80, 160, 120);
    // Covers the right half of the window and a little beyond.
    Window(180, 60, 140, 160, &kCoverColour, true);
    std::unique_ptr<CRender> render(new CRender);
    ASSERT_EQ(render->Init(window, kPictureWidth, kPictureHeight, PIXFMT_YUY2), 0);
    const auto picture = MakePicture(PIXFMT_YUY2, kPictureWidth, kPictureHeight, kPictureA);
    Play(*render, picture);

    ScreenShot shot(RECT{90, 50, 330, 230});
    ExpectColours(shot,
                  {{"visible top-left quadrant", 140, 110, kPictureA.topLeft},
                   {"visible bottom-left quadrant", 140, 170, kPictureA.bottomLeft},
                   {"visible left edge", 100, 140, kPictureA.bottomLeft, true}},
                  16, ScreenColours(kPictureA));
    ExpectColours(shot,
                  {{"covered top-right quadrant", 220, 110, kCoverColour},
                   {"covered bottom-right quadrant", 220, 170, kCoverColour},
                   {"covered, just right of the cover's edge", 181, 140, kCoverColour}},
                  0);
}

// ---- end of playback and windows that go away ----------------------------------------------

TEST_F(WineScreenTest, UnInitLeavesTheWindowInTheBackgroundColour)
{
    HWND window = Window(100, 80, 160, 120);
    CRender render; // on the host's own storage: the exported constructor and destructor
    ASSERT_EQ(render.Init(window, kPictureWidth, kPictureHeight, PIXFMT_RGB), 0);
    const auto picture = MakePicture(PIXFMT_RGB, kPictureWidth, kPictureHeight, kPictureA);
    Play(render, picture);
    render.UnInit();
    PumpMessages();

    const RECT r = WindowRect(window);
    ScreenShot shot(Grown(r, 8));
    ExpectColours(shot, FilledProbes(r, kClearColour), 0);
    ExpectColours(shot, OutsideProbes(r), 0);
}

TEST_F(WineScreenTest, ADestroyedWindowTakesPicturesWithoutDrawingThem)
{
    HWND window = Window(100, 80, 160, 120);
    const RECT r = WindowRect(window);
    std::unique_ptr<CRender> render(new CRender);
    ASSERT_EQ(render->Init(window, kPictureWidth, kPictureHeight, PIXFMT_YV12), 0);
    const auto picture = MakePicture(PIXFMT_YV12, kPictureWidth, kPictureHeight, kPictureA);
    Play(*render, picture, 2);

    DestroyWindow(window);
    PumpMessages();
    StoppedClock clock;
    render->setPlayer(&clock);
    mediaParam timing = Timing(1000, 25);
    EXPECT_EQ(render->InputData(picture.data(), static_cast<unsigned>(picture.size()), nullptr),
              0);
    EXPECT_EQ(render->InputData(picture.data(), static_cast<unsigned>(picture.size()), &timing),
              0);
    render->UnInit();
    render.reset();
    PumpMessages();

    ExpectColours(ScreenShot(Grown(r, 8)), FilledProbes(r, kBackdropColour), 0);
}

// ---- handles that name no window of the host's ---------------------------------------------

namespace {

// The whole screen but `left` (if any), every 16 pixels: whatever a renderer draws there
// changes some of it.
std::vector<Rgb> ScreenGrid(const RECT* left)
{
    const RECT all{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const ScreenShot shot(all);
    // An unread screen would give the same grid before and after, whatever was drawn.
    EXPECT_TRUE(shot.Valid()) << "the screen could not be read back";
    std::vector<Rgb> grid;
    for (int y = 8; y < all.bottom; y += 16)
        for (int x = 8; x < all.right; x += 16)
            if (left == nullptr || x < left->left || x >= left->right || y < left->top ||
                y >= left->bottom)
                grid.push_back(shot.At(x, y));
    return grid;
}

// -1 when the grids do not match point for point (the screen changed size).
int GridDifferences(const std::vector<Rgb>& a, const std::vector<Rgb>& b)
{
    if (a.size() != b.size())
        return -1;
    int differences = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differences += Distance(a[i], b[i]) != 0;
    return differences;
}

// Init on `window`, then pictures of each format as a player sends them: Init's result per
// code, and how many points of the screen (but `left`) changed.
struct Binding {
    int results[4];
    int changedPoints;
};

Binding BindAndPlay(HWND window, const RECT* left = nullptr)
{
    PumpMessages();
    const std::vector<Rgb> before = ScreenGrid(left);
    Binding binding{};
    const enuPixFmt codes[] = {PIXFMT_I420, PIXFMT_YV12, PIXFMT_RGB, PIXFMT_YUY2};
    for (int i = 0; i < 4; ++i) {
        std::unique_ptr<CRender> render(new CRender);
        binding.results[i] = render->Init(window, kPictureWidth, kPictureHeight, codes[i]);
        Play(*render, MakePicture(codes[i], kPictureWidth, kPictureHeight, kPictureA), 3);
        render->UnInit();
    }
    PumpMessages();
    binding.changedPoints = GridDifferences(before, ScreenGrid(left));
    return binding;
}

void ExpectInitSucceededAndNothingShown(const Binding& binding)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(binding.results[i], 0) << "code " << i;
    EXPECT_EQ(binding.changedPoints, 0) << "points of the screen that changed";
}

// Another process's window, alive until the object goes.
class CForeignWindow {
public:
    CForeignWindow(int x, int y, int width, int height)
    {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
            return;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string helper(path);
        helper.replace(helper.find_last_of("\\/") + 1, std::string::npos,
                       "kiv_window_helper.exe");
        std::string command = "\"" + helper + "\" " + std::to_string(x) + " " +
                              std::to_string(y) + " " + std::to_string(width) + " " +
                              std::to_string(height);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            CloseHandle(process.hThread);
            char line[32] = {};
            DWORD got = 0;
            CloseHandle(writeEnd);
            writeEnd = nullptr;
            if (ReadFile(readEnd, line, sizeof(line) - 1, &got, nullptr) && got > 0)
                window = reinterpret_cast<HWND>(
                    static_cast<UINT_PTR>(std::strtoull(line, nullptr, 10)));
        }
        if (writeEnd != nullptr)
            CloseHandle(writeEnd);
        CloseHandle(readEnd);
    }
    ~CForeignWindow()
    {
        if (process.hProcess == nullptr)
            return;
        if (window != nullptr)
            PostMessageA(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
    }
    CForeignWindow(const CForeignWindow&) = delete;
    CForeignWindow& operator=(const CForeignWindow&) = delete;

    HWND Handle() const { return window; }

private:
    PROCESS_INFORMATION process{};
    HWND window = nullptr;
};

} // namespace

TEST_F(WineScreenTest, InitOnANullHandleSucceedsAndShowsNothing)
{
    ExpectInitSucceededAndNothingShown(BindAndPlay(nullptr));
}

TEST_F(WineScreenTest, InitOnADestroyedWindowSucceedsAndShowsNothing)
{
    HWND window = Window(100, 80, 160, 120);
    DestroyWindow(window);
    ExpectInitSucceededAndNothingShown(BindAndPlay(window));
}

// A window of another process is a window all the same: Init takes it, and nothing is drawn
// outside it. Inside it Wine shows none of the pictures, but UnInit paints the background
// colour there, until that process repaints the window it invalidated; that part depends on
// when the other process paints, so what the window shows is printed, not checked.
TEST_F(WineScreenTest, InitOnAnotherProcesssWindowSucceedsAndDrawsNowhereElse)
{
    CForeignWindow foreign(100, 80, 160, 120);
    ASSERT_NE(foreign.Handle(), nullptr);
    PumpMessages();
    ASSERT_TRUE(IsWindow(foreign.Handle()));
    DWORD owner = 0;
    GetWindowThreadProcessId(foreign.Handle(), &owner);
    ASSERT_NE(owner, GetCurrentProcessId());
    const RECT r = WindowRect(foreign.Handle());
    ExpectColours(ScreenShot(r), FilledProbes(r, kMarkerColour), 0);

    ExpectInitSucceededAndNothingShown(BindAndPlay(foreign.Handle(), &r));
    const Rgb centre = ScreenShot(r).At((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    std::printf("another process's window shows %s after the pictures and UnInit\n",
                Describe(centre).c_str());
}

// ---- pacing against a clock that runs on its own thread ------------------------------------

// As in a player: the window's thread runs its message loop while a decoding thread hands the
// pictures over and waits for each one's time in InputData.
TEST_F(WineScreenTest, ShowsEachPictureWhenThePlayersClockReachesIt)
{
    HWND window = Window(100, 80, 128, 96);
    std::unique_ptr<CRender> render(new CRender);
    ASSERT_EQ(render->Init(window, kPictureWidth, kPictureHeight, PIXFMT_I420), 0);
    const auto a = MakePicture(PIXFMT_I420, kPictureWidth, kPictureHeight, kPictureA);
    const auto b = MakePicture(PIXFMT_I420, kPictureWidth, kPictureHeight, kPictureB);
    ThreadClock clock;
    render->setPlayer(&clock);

    constexpr unsigned int kPictures = 5;
    constexpr unsigned short kFrameRate = 25;
    struct Shown {
        unsigned int due, clock;
        int reads;
    } shown[kPictures]{};
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (unsigned int i = 0; i < kPictures; ++i) {
            const unsigned int due = 200 + 80 * i;
            mediaParam timing = Timing(due, kFrameRate);
            const auto& picture = i % 2 == 0 ? a : b;
            clock.reads = 0;
            render->InputData(picture.data(), static_cast<unsigned>(picture.size()), &timing);
            shown[i] = Shown{due, clock.lastRead, clock.reads};
        }
        // The last picture again, untimed, as a player repeats a still frame.
        for (int i = 0; i < 4; ++i) {
            render->InputData(a.data(), static_cast<unsigned>(a.size()), nullptr);
            Sleep(30);
        }
        done = true;
    });
    while (!done)
        PumpMessages(10);
    decoder.join();
    PumpMessages();

    for (unsigned int i = 0; i < kPictures; ++i) {
        // The last clock value read is the one that let the picture through: within the due
        // span before the timestamp, or past it.
        const Shown& s = shown[i];
        EXPECT_TRUE((s.clock < s.due && s.due - s.clock < kFrameRate) || s.clock > s.due)
            << "picture " << i << " due at " << s.due << " shown at clock " << s.clock;
    }
    EXPECT_GT(shown[0].reads, 1) << "the first picture, due well ahead, did not wait";
    EXPECT_LT(shown[0].clock, shown[0].due) << "the first picture was let through late";
    const RECT r = WindowRect(window);
    ExpectPicture(ScreenShot(Grown(r, 8)), PictureProbes(r, kPictureA), kPictureA, 16);
    render->UnInit();
}

// ---- Wine without 3D: no video-memory surfaces ----------------------------------------------

TEST_F(WineScreenTest, No3dInitFailsAndPaintsNothing)
{
    if (!UnderNo3d())
        GTEST_SKIP() << "needs WINE_D3D_CONFIG=renderer=no3d";
    HWND window = Window(100, 80, 160, 120, &kMarkerColour);
    PumpMessages();
    const RECT r = WindowRect(window);
    ExpectColours(ScreenShot(r), FilledProbes(r, kMarkerColour), 0);

    for (enuPixFmt code : {PIXFMT_I420, PIXFMT_YV12, PIXFMT_RGB, PIXFMT_YUY2}) {
        std::unique_ptr<CRender> render(new CRender);
        EXPECT_EQ(render->Init(window, kPictureWidth, kPictureHeight, code), -1)
            << CodeName(code);
        const auto picture = MakePicture(code, kPictureWidth, kPictureHeight, kPictureA);
        EXPECT_EQ(render->InputData(picture.data(), static_cast<unsigned>(picture.size()),
                                    nullptr),
                  0);
        render->UnInit();
    }
    PumpMessages();
    ExpectColours(ScreenShot(r), FilledProbes(r, kMarkerColour), 0);
}
