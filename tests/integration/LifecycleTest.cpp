// SPDX-License-Identifier: MIT
// Init, UnInit, setPlayer and destruction against real windows, with the platform journal
// showing what was created, released and painted.
#include "RenderFixture.h"

#include "DDrawPresenter.h"
#include "OutputCapture.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <atomic>
#include <climits>
#include <thread>

namespace {

class NullClock : public IPlayer {
public:
    unsigned int getPlayTime() override { return 0xFFFFFFFFu; }
};

class LifecycleTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (displayOpen)
            window = std::make_unique<XTestWindow>(10, 10, 160, 120);
    }
    void TearDown() override
    {
        window.reset();
        RenderTest::TearDown();
    }
    std::unique_ptr<XTestWindow> window;
    NullClock clock;
};

TEST_F(LifecycleTest, InitBindsTheWindowAndLaysOutOnePicture)
{
    CRender render;
    ASSERT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_I420), 0);

    EXPECT_EQ(CRenderInspector::Initialized(render), 1);
    EXPECT_EQ(CRenderInspector::BufferSize(render), 64 * 48 * 3 / 2);
    const AVFrame* frame = CRenderInspector::Frame(render);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->linesize[0], 64);
    EXPECT_EQ(frame->data[1], frame->data[0] + 64 * 48);
    EXPECT_EQ(frame->data[2], frame->data[1] + 32 * 24);
    EXPECT_GE(CRenderInspector::StagingCapacity(render), std::size_t(64 * 48 * 3 / 2));
    const std::vector<std::string> expected = {"DirectDrawCreateEx", "SetCooperativeLevel",
                                               "CreateSurface", "CreateClipper", "SetHWnd",
                                               "SetClipper", "CreateSurface"};
    EXPECT_EQ(kivplat::JournalCalls(), expected);
    EXPECT_EQ(Calls("SetCooperativeLevel").front(), "SetCooperativeLevel flags=0x8");
    EXPECT_EQ(Calls("CreateSurface")[0], "CreateSurface caps=0x200");
}

TEST_F(LifecycleTest, SecondInitChangesNothing)
{
    CRender render;
    ASSERT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_RGB), 0);
    kivplat::JournalClear();

    EXPECT_EQ(render.Init(nullptr, 8, 8, PIXFMT_YUY2), 0);

    EXPECT_TRUE(kivplat::JournalLines().empty());
    EXPECT_EQ(CRenderInspector::PixelFormat(render), PIXFMT_RGB);
    EXPECT_EQ(CRenderInspector::BufferSize(render), 64 * 48 * 3);
}

TEST_F(LifecycleTest, BothPlanarCodesBuildTheSameSurfaceAndSize)
{
    std::vector<std::string> surfaces[2];
    int sizes[2];
    for (int code : {0, 1}) {
        CRender render;
        kivplat::JournalClear();
        ASSERT_EQ(render.Init(window->Handle(), 50, 30, static_cast<enuPixFmt>(code)), 0);
        surfaces[code] = Calls("CreateSurface");
        sizes[code] = CRenderInspector::BufferSize(render);
    }
    EXPECT_EQ(surfaces[0], surfaces[1]);
    EXPECT_EQ(surfaces[0].back(), "CreateSurface caps=0x4040 fourcc=0x32315659 w=50 h=30");
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_EQ(sizes[0], 50 * 30 + 2 * 25 * 15);
}

// A rejected code after an earlier Init: uninitialised, player unset, the code kept, and the
// window of the earlier Init painted with the background.
TEST_F(LifecycleTest, RejectedCodePaintsTheHeldWindow)
{
    for (int code : {4, -1, INT_MAX}) {
        CRender render;
        ASSERT_EQ(render.Init(window->Handle(), 32, 32, PIXFMT_I420), 0);
        render.UnInit();
        render.setPlayer(&clock);
        kivplat::JournalClear();

        EXPECT_EQ(render.Init(window->Handle(), 32, 32, static_cast<enuPixFmt>(code)), -1);

        EXPECT_EQ(CRenderInspector::Initialized(render), 0);
        EXPECT_EQ(CRenderInspector::Frame(render), nullptr);
        EXPECT_EQ(CRenderInspector::Player(render), nullptr);
        EXPECT_EQ(CRenderInspector::PixelFormat(render), static_cast<enuPixFmt>(code));
        EXPECT_EQ(CountCalls("DirectDrawCreateEx"), 0) << "code " << code;
        EXPECT_EQ(CountCalls("FillRect"), 1) << "code " << code;
    }
}

// The first code past the table fails before any row is read: nothing reaches the display.
TEST_F(LifecycleTest, RejectedCodeOnAFreshRendererPaintsNothing)
{
    for (int code : {4, 5, -1}) {
        CRender render;
        render.setPlayer(&clock);
        kivplat::JournalClear();
        EXPECT_EQ(render.Init(window->Handle(), 32, 32, static_cast<enuPixFmt>(code)), -1);
        EXPECT_EQ(CRenderInspector::Player(render), nullptr);
        EXPECT_EQ(CRenderInspector::BufferSize(render), 0);
        EXPECT_TRUE(kivplat::JournalLines().empty()) << "code " << code;
    }
}

// One picture of each code and size, odd sizes among them: the bytes a host hands over.
struct PictureLayout {
    enuPixFmt code;
    int width, height;
    int bufferSize;
    int strides[3];
};

const PictureLayout kPictureLayouts[] = {
    {PIXFMT_I420, 64, 48, 4608, {64, 32, 32}}, {PIXFMT_YV12, 64, 48, 4608, {64, 32, 32}},
    {PIXFMT_RGB, 64, 48, 9216, {192, 0, 0}},   {PIXFMT_YUY2, 64, 48, 6144, {128, 0, 0}},
    {PIXFMT_I420, 5, 3, 27, {5, 3, 3}},        {PIXFMT_YV12, 5, 3, 27, {5, 3, 3}},
    {PIXFMT_RGB, 5, 3, 45, {15, 0, 0}},        {PIXFMT_YUY2, 5, 3, 36, {12, 0, 0}},
};

TEST_F(LifecycleTest, InitMakesRoomForExactlyOnePicture)
{
    for (const PictureLayout& l : kPictureLayouts) {
        SCOPED_TRACE(::testing::Message() << "code " << l.code << " " << l.width << "x" << l.height);
        CRender render;
        ASSERT_EQ(render.Init(window->Handle(), l.width, l.height, l.code), 0);
        EXPECT_EQ(CRenderInspector::BufferSize(render), l.bufferSize);
        const AVFrame* frame = CRenderInspector::Frame(render);
        ASSERT_NE(frame, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frame->linesize[i], l.strides[i]) << "plane " << i;

        std::vector<unsigned char> picture(std::size_t(l.bufferSize) + 1, 0x80);
        kivplat::JournalClear();
        render.InputData(picture.data(), static_cast<unsigned int>(l.bufferSize), nullptr);
        render.InputData(picture.data(), static_cast<unsigned int>(l.bufferSize) + 1, nullptr);
        EXPECT_EQ(CountCalls("Blt"), 1) << "one picture shown, one a byte too long dropped";
    }
}

// Sizes that cannot be laid out never reach the display, whatever the code, and FFmpeg never
// sees them: it would complain on the host's stderr.
TEST_F(LifecycleTest, RefusedSizesFailBeforeAnySurfaceAndSilently)
{
    const struct {
        int w, h;
    } sizes[] = {{0, 48},         {64, 0},           {-64, 48},   {64, -48},
                 {65536, 65536},  {INT_MAX, INT_MAX}, {INT_MAX, 1}, {1, INT_MAX},
                 {2080768, 1},    {1, 2080768},      {INT_MIN, 48}};
    kivtest::COutputCapture output;
    for (int code = 0; code < 4; ++code)
        for (const auto& s : sizes) {
            CRender render;
            kivplat::JournalClear();
            EXPECT_EQ(render.Init(window->Handle(), s.w, s.h, static_cast<enuPixFmt>(code)), -1)
                << s.w << "x" << s.h << " code " << code;
            EXPECT_EQ(CountCalls("DirectDrawCreateEx"), 0);
            EXPECT_EQ(CRenderInspector::BufferSize(render), 0);
            EXPECT_EQ(CRenderInspector::Initialized(render), 0);
        }
    EXPECT_EQ(output.Stop(), "");
}

// On X11 an off-screen surface has at most 16384 pixels a side: a longer one is refused by the
// surface itself, after the size has passed the layout rule, and silently too.
TEST_F(LifecycleTest, SidesUpTo16384AreTakenAndLongerOnesRefusedAtTheSurface)
{
    const struct {
        int w, h, result;
    } sizes[] = {{16384, 1, 0}, {1, 16384, 0}, {16385, 1, -1}, {1, 16385, -1}};
    kivtest::COutputCapture output;
    for (int code = 0; code < 4; ++code)
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " code " +
                         std::to_string(code));
            CRender render;
            kivplat::JournalClear();
            EXPECT_EQ(render.Init(window->Handle(), s.w, s.h, static_cast<enuPixFmt>(code)),
                      s.result);
            EXPECT_EQ(CountCalls("CreateSurface"), 2) << "primary and off-screen asked for";
        }
    EXPECT_EQ(output.Stop(), "");
}

// A Setup that fails at any of its steps leaves nothing behind: every object created so far
// is released, nothing is painted, and a later UnInit paints nothing either.
struct SetupStep {
    const char* call;
    int nth;
    int objectsCreated; // DirectDraw objects alive when the step fails
};

void PrintTo(const SetupStep& s, std::ostream* os) { *os << s.call << " #" << s.nth; }

class SetupFailureTest : public LifecycleTest, public ::testing::WithParamInterface<SetupStep> {};

TEST_P(SetupFailureTest, ReleasesWhatWasCreatedAndPaintsNothing)
{
    const SetupStep step = GetParam();
    CRender render;
    render.setPlayer(&clock);
    kivplat::FailCall(step.call, DDERR_GENERIC, step.nth);

    EXPECT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_YUY2), -1);

    EXPECT_EQ(CRenderInspector::Initialized(render), 0);
    EXPECT_EQ(CRenderInspector::Player(render), nullptr);
    EXPECT_EQ(CRenderInspector::BufferSize(render), 0);
    EXPECT_EQ(CountCalls("Release"), step.objectsCreated);
    EXPECT_EQ(CountCalls("GetDC"), 0);
    EXPECT_EQ(CountCalls("FillRect"), 0);
    kivplat::JournalClear();
    render.UnInit();
    EXPECT_TRUE(kivplat::JournalLines().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, SetupFailureTest,
                         ::testing::Values(SetupStep{"DirectDrawCreateEx", 1, 0},
                                           SetupStep{"SetCooperativeLevel", 1, 1},
                                           SetupStep{"CreateSurface", 1, 1},
                                           SetupStep{"CreateClipper", 1, 2},
                                           SetupStep{"SetHWnd", 1, 3},
                                           SetupStep{"CreateSurface", 2, 3}),
                         [](const auto& info) {
                             return std::string(info.param.call) + std::to_string(info.param.nth);
                         });

// A SetClipper that fails is not worth failing the whole Init for.
TEST_F(LifecycleTest, FailingSetClipperStillInitialises)
{
    CRender render;
    kivplat::FailCall("SetClipper", DDERR_GENERIC);
    EXPECT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_I420), 0);
}

// Setup on a ready presenter gives up the old objects before it builds new ones; when the new
// Setup fails, nothing of the old setup survives either.
TEST_F(LifecycleTest, FailedReinitLeavesNoOldSetup)
{
    CRender render;
    ASSERT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_I420), 0);
    render.UnInit();
    kivplat::JournalClear();
    kivplat::FailCall("CreateSurface", DDERR_INVALIDPIXELFORMAT, 2);

    EXPECT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_RGB), -1);

    const std::vector<std::string> calls = kivplat::JournalCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Release") << "the old objects go first";
    EXPECT_EQ(CountCalls("Release"), 4 + 3);
    EXPECT_EQ(CountCalls("FillRect"), 0);
}

TEST_F(LifecycleTest, UnInitPaintsAndUnsetsThePlayer)
{
    CRender render;
    render.setPlayer(&clock);
    ASSERT_EQ(render.Init(window->Handle(), 64, 48, PIXFMT_I420), 0);
    EXPECT_EQ(CRenderInspector::Player(render), &clock) << "a player set before Init stays";
    kivplat::JournalClear();

    render.UnInit();

    EXPECT_EQ(CRenderInspector::Initialized(render), 0);
    EXPECT_EQ(CRenderInspector::Frame(render), nullptr);
    EXPECT_EQ(CRenderInspector::Player(render), nullptr);
    EXPECT_EQ(CRenderInspector::BufferSize(render), 64 * 48 * 3 / 2);
    EXPECT_EQ(Calls("CreateSolidBrush"), std::vector<std::string>{"CreateSolidBrush colour=0x312c29"});
    EXPECT_EQ(CountCalls("ReleaseDC"), 1);
    EXPECT_EQ(CountCalls("Release"), 0) << "the DirectDraw objects stay until the next Init";

    kivplat::JournalClear();
    render.UnInit();
    EXPECT_TRUE(kivplat::JournalLines().empty()) << "a second UnInit does nothing";
}

TEST_F(LifecycleTest, UnInitOfAFreshRendererKeepsThePlayer)
{
    CRender render;
    render.setPlayer(&clock);
    render.UnInit();
    EXPECT_EQ(CRenderInspector::Player(render), &clock);
    EXPECT_TRUE(kivplat::JournalLines().empty());
    render.setPlayer(nullptr);
    EXPECT_EQ(CRenderInspector::Player(render), nullptr);
}

TEST_F(LifecycleTest, SmallerPictureLowersSizeButKeepsStorage)
{
    CRender render;
    ASSERT_EQ(render.Init(window->Handle(), 320, 240, PIXFMT_RGB), 0);
    const std::size_t capacity = CRenderInspector::StagingCapacity(render);
    render.UnInit();

    ASSERT_EQ(render.Init(window->Handle(), 32, 24, PIXFMT_I420), 0);

    EXPECT_EQ(CRenderInspector::BufferSize(render), 32 * 24 * 3 / 2);
    EXPECT_EQ(CRenderInspector::StagingCapacity(render), capacity);
}

TEST_F(LifecycleTest, DestroyingWithoutUnInitReleasesAndDoesNotPaint)
{
    auto render = std::make_unique<CRender>();
    ASSERT_EQ(render->Init(window->Handle(), 64, 48, PIXFMT_YUY2), 0);
    kivplat::JournalClear();

    render.reset();

    const std::vector<std::string> expected = {
        "Release object=clipper",   "SetClipper clipper=null", "Release object=surface",
        "SetClipper clipper=null",  "Release object=surface",  "Release object=directdraw"};
    EXPECT_EQ(kivplat::JournalLines(), expected);
}

// A handle whose window is gone, or 0, binds all the same: none of the calls Init makes looks
// at the window (at the normal cooperative level nothing needs it yet). Init succeeds, pictures
// then have nowhere to go and UnInit has nothing to paint.
TEST_F(LifecycleTest, InitOnAWindowThatIsGoneOrZeroSucceedsAndShowsNothing)
{
    const HWND gone = window->Handle();
    window.reset();
    const std::vector<unsigned char> picture = QuadrantPicture(PIXFMT_I420, 64, 48);
    for (HWND handle : {gone, HWND(nullptr)}) {
        CRender render;
        kivplat::JournalClear();
        EXPECT_EQ(render.Init(handle, 64, 48, PIXFMT_I420), 0);
        EXPECT_EQ(render.InputData(picture.data(), static_cast<unsigned int>(picture.size()),
                                   nullptr),
                  0);
        EXPECT_EQ(CountCalls("Lock"), 1) << "the picture is copied";
        EXPECT_EQ(CountCalls("Blt"), 0) << "and has no window to go to";
        render.UnInit();
        EXPECT_EQ(CountCalls("FillRect"), 0);
    }
}

// Renderers on eight threads bind and show at once: connecting to the display is safe from any
// thread (ThreadSanitizer watches it in the sanitized build).
TEST_F(LifecycleTest, EightRenderersInitAtOnceOnEightThreads)
{
    constexpr int kThreads = 8;
    const Rgb colours[kThreads] = {{200, 40, 40},  {40, 180, 60},  {50, 60, 200},  {220, 220, 220},
                                   {200, 200, 40}, {40, 200, 200}, {200, 40, 200}, {120, 120, 120}};
    window.reset();
    std::vector<std::unique_ptr<XTestWindow>> windows;
    for (int i = 0; i < kThreads; ++i) {
        windows.push_back(std::make_unique<XTestWindow>(10 + 100 * i, 400, 80, 60));
        ASSERT_TRUE(windows.back()->Valid());
    }
    CRender renders[kThreads];
    int results[kThreads];
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const auto code = static_cast<enuPixFmt>(i % 4);
            const std::vector<unsigned char> picture = SolidPicture(code, 40, 30, colours[i]);
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            results[i] = renders[i].Init(windows[i]->Handle(), 40, 30, code);
            renders[i].InputData(picture.data(), static_cast<unsigned int>(picture.size()),
                                 nullptr);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 0) << "renderer " << i;
        EXPECT_TRUE(ScreenShows(10 + 100 * i + 40, 400 + 30, colours[i], 12)) << "renderer " << i;
        renders[i].UnInit();
    }
}

// Renderers made, used and destroyed over and over on four threads at once: starting and
// stopping share the process's list of DirectDraw objects, the window calls' connection and
// the lanes (ThreadSanitizer watches it in the sanitized build).
TEST_F(LifecycleTest, FourThreadsMakeUseAndDestroyRenderersAtOnce)
{
    constexpr int kThreads = 4, kCycles = 12;
    window.reset();
    std::vector<std::unique_ptr<XTestWindow>> windows;
    for (int i = 0; i < kThreads; ++i) {
        windows.push_back(std::make_unique<XTestWindow>(10 + 100 * i, 400, 80, 60));
        ASSERT_TRUE(windows.back()->Valid());
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const auto code = static_cast<enuPixFmt>(i % 4);
            const std::vector<unsigned char> picture = SolidPicture(code, 40, 30, {90, 90, 90});
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                auto render = std::make_unique<CRender>();
                if (render->Init(windows[i]->Handle(), 40, 30, code) != 0 ||
                    render->InputData(picture.data(), static_cast<unsigned int>(picture.size()),
                                      nullptr) != 0)
                    ++failures;
                render->UnInit();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
