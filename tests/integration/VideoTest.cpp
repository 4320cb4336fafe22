// SPDX-License-Identifier: MIT
// The XVideo path, on a display whose server offers a textured adaptor: which surfaces take it
// and which stay in software, the pictures either path shows (and how far apart the two
// conversions are), ports as resources of the server, and a refused put caught without losing
// the picture. On a display without such an adaptor these tests are skipped, unless
// KIV_EXPECT_XVIDEO is set (the test command sets it for its XVideo display): then they fail.
#include "RenderFixture.h"
#include "VideoPorts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xv.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <tuple>

extern char** environ;

namespace {

constexpr int kTolerance = 12;
// The most the XVideo path's picture may differ from the software path's, per channel, away
// from the edges. Measured on glamor (llvmpipe): 2 unscaled (mean 0.14), 5 at 1.5 times (mean
// 1.6), the two scalers placing their samples a little apart.
constexpr int kVideoAgainstSoftware = 6;

using kivtest::CAdaptorFacts;
using kivtest::CVideoPortHolder;

// How many of the adaptors' ports another client could grab now: all of them once nothing of
// ours holds one.
int FreePorts() { return kivtest::CountFreeVideoPorts().free; }

class VideoTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        facts = kivtest::AskVideoAdaptors();
        if (facts.ports > 0 && facts.yv12)
            return;
        const char* expect = std::getenv("KIV_EXPECT_XVIDEO");
        if (expect && *expect)
            FAIL() << "the display has no textured XVideo adaptor for YV12, and one is expected";
        GTEST_SKIP() << "the display has no textured XVideo adaptor for YV12";
    }
    void TearDown() override
    {
        kivplat::AllowVideo(true);
        RenderTest::TearDown();
    }

    void Show(CRender& render, const std::vector<unsigned char>& picture)
    {
        ASSERT_EQ(render.InputData(picture.data(), static_cast<unsigned int>(picture.size()),
                                   nullptr),
                  0);
    }

    CAdaptorFacts facts;
};

// Every code and size class: which path the surface takes, and that either shows the picture.
struct PathCase {
    const char* name;
    enuPixFmt code;
    int width, height;       // the picture
    int windowW, windowH;    // the window (scaled unless the same)
};

const PathCase kPathCases[] = {
    {"I420Unscaled", PIXFMT_I420, 320, 240, 320, 240},
    {"I420Larger", PIXFMT_I420, 64, 48, 400, 300},
    {"I420Smaller", PIXFMT_I420, 1280, 720, 320, 180},
    {"YV12Unscaled", PIXFMT_YV12, 320, 240, 320, 240},
    {"YV12Scaled", PIXFMT_YV12, 1920, 1080, 640, 360},
    {"YV12OddWidth", PIXFMT_YV12, 321, 240, 321, 240},
    {"YV12OddHeight", PIXFMT_YV12, 320, 241, 640, 482},
    {"I420AboveTheMaximum", PIXFMT_I420, 2560, 1440, 640, 360},
    {"RGBScaled", PIXFMT_RGB, 320, 240, 400, 300},
    {"YUY2Scaled", PIXFMT_YUY2, 320, 240, 400, 300},
    {"YUY2Unscaled", PIXFMT_YUY2, 320, 240, 320, 240},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class VideoPathTest : public VideoTest, public ::testing::WithParamInterface<PathCase> {
protected:
    // Whether the surface is to take the XVideo path on this display.
    bool TakesVideo(const PathCase& c) const
    {
        if (c.code == PIXFMT_RGB || c.width % 2 || c.height % 2)
            return false;
        if (c.width > facts.maxWidth || c.height > facts.maxHeight)
            return false;
        return c.code == PIXFMT_YUY2 ? facts.yuy2 : facts.yv12;
    }
};

TEST_P(VideoPathTest, SurfaceTakesItsPathAndThePictureIsShown)
{
    const PathCase c = GetParam();
    XTestWindow window(20, 20, c.windowW, c.windowH);
    {
        CRender render;
        ASSERT_EQ(render.Init(window.Handle(), c.width, c.height, c.code), 0);
        EXPECT_EQ(kivplat::VideoPortsHeld(), TakesVideo(c) ? 1 : 0);
        const int putsBefore = kivplat::VideoPuts();

        Show(render, QuadrantPicture(c.code, c.width, c.height));

        EXPECT_EQ(kivplat::VideoPuts() - putsBefore, TakesVideo(c) ? 1 : 0);
        EXPECT_TRUE(ShowsQuadrants(20, 20, c.windowW, c.windowH, kTolerance));
    }
    // The renderer keeps its surfaces until it goes; then nothing of its is on the server.
    EXPECT_EQ(kivplat::VideoPortsHeld(), 0);
    EXPECT_EQ(FreePorts(), facts.ports);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One colour up to the last column and row of a picture the adaptor scales up: what lies past
// the picture's edge in the image (the rows' padding, which the host never writes) must not
// reach the window. Once with the image as the surface's memory, once copied into it (a
// width whose pitch the adaptor's largest image cannot hold).
TEST_F(VideoTest, UpscaledPictureKeepsItsColourToTheEdges)
{
    const Rgb colour = {199, 40, 39};
    for (const auto& [w, h, windowW, windowH] :
         {std::tuple{64, 48, 400, 300}, {2000, 48, 1000, 240}}) {
        XTestWindow window(0, 0, windowW, windowH);
        CRender render;
        ASSERT_EQ(render.Init(window.Handle(), w, h, PIXFMT_I420), 0);
        ASSERT_EQ(kivplat::VideoPortsHeld(), 1);
        Show(render, SolidPicture(PIXFMT_I420, w, h, colour));
        const int right = windowW - 1, bottom = windowH - 1;
        for (const auto& [x, y] : {std::pair{right, 0}, {right, bottom / 2}, {right, bottom},
                                   {right / 2, bottom}, {0, bottom}})
            EXPECT_TRUE(ScreenShows(x, y, colour, kTolerance)) << w << "x" << h;
    }
}

// A picture whose colours change smoothly in both directions, shown once on each path into the
// same window: the two conversions (the adaptor's and ours, both BT.601
// limited range, bilinear) differ by at most a few levels per channel.
TEST_F(VideoTest, BothPathsShowTheSamePictureWithinTheirConversionsDifference)
{
    constexpr int w = 320, h = 240;
    for (const auto& [windowW, windowH] : {std::pair{320, 240}, {480, 360}}) {
        std::vector<unsigned char> picture(w * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                picture[y * w + x] = static_cast<unsigned char>(16 + (x + y) * 219 / (w + h));
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                picture[w * h + y * w / 2 + x] = static_cast<unsigned char>(64 + x * 128 / (w / 2));
                picture[w * h * 5 / 4 + y * w / 2 + x] =
                    static_cast<unsigned char>(64 + y * 128 / (h / 2));
            }
        XTestWindow window(30, 30, windowW, windowH);
        std::vector<kivtest::CRgb> shown[2];
        for (bool video : {true, false}) {
            kivplat::AllowVideo(video);
            CRender render;
            ASSERT_EQ(render.Init(window.Handle(), w, h, PIXFMT_I420), 0);
            ASSERT_EQ(kivplat::VideoPortsHeld(), video ? 1 : 0);
            Show(render, picture);
            shown[video] = window.ReadBack();
            ASSERT_EQ(shown[video].size(), std::size_t(windowW) * windowH);
        }
        // Edges aside, where the two scalers may treat the last sample differently.
        int worst = 0;
        long long sum = 0, samples = 0;
        for (int y = 2; y < windowH - 2; ++y)
            for (int x = 2; x < windowW - 2; ++x) {
                const kivtest::CRgb a = shown[1][y * windowW + x], b = shown[0][y * windowW + x];
                for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) {
                    worst = std::max(worst, std::abs(d));
                    sum += std::abs(d);
                    ++samples;
                }
            }
        const std::string where = std::to_string(windowW) + "x" + std::to_string(windowH);
        RecordProperty("worst_difference_" + where, worst);
        RecordProperty("mean_difference_x100_" + where, int(sum * 100 / samples));
        std::printf("XVideo against software at %s: worst %d, mean %.2f levels per channel\n",
                    where.c_str(), worst, double(sum) / double(samples));
        EXPECT_LE(worst, kVideoAgainstSoftware) << where;
    }
}

// More renderers than the adaptor has ports: those beyond go in software, all show their
// pictures, and once they are gone another client can grab every port again.
TEST_F(VideoTest, MoreRenderersThanPortsAllShowAndGiveEveryPortBack)
{
    const int renderers = facts.ports + 2;
    std::vector<std::unique_ptr<XTestWindow>> windows;
    std::vector<std::unique_ptr<CRender>> renders;
    for (int i = 0; i < renderers; ++i) {
        windows.push_back(std::make_unique<XTestWindow>(10 + (i % 6) * 100, 10 + (i / 6) * 90,
                                                        96, 72));
        renders.push_back(std::make_unique<CRender>());
        ASSERT_EQ(renders.back()->Init(windows.back()->Handle(), 64, 48, PIXFMT_YV12), 0);
    }
    EXPECT_EQ(kivplat::VideoPortsHeld(), facts.ports);
    EXPECT_EQ(FreePorts(), 0);
    const std::vector<unsigned char> picture = QuadrantPicture(PIXFMT_YV12, 64, 48);
    for (int i = 0; i < renderers; ++i) {
        Show(*renders[i], picture);
        EXPECT_TRUE(ShowsQuadrants(10 + (i % 6) * 100, 10 + (i / 6) * 90, 96, 72, kTolerance)) << i;
    }
    renders.clear();
    EXPECT_EQ(kivplat::VideoPortsHeld(), 0);
    EXPECT_EQ(FreePorts(), facts.ports);
}

// Every port held by another client: the surface stays in software and the host sees nothing.
TEST_F(VideoTest, NoPortFreeKeepsTheSurfaceInSoftware)
{
    CVideoPortHolder other;
    ASSERT_EQ(other.GrabAll(facts.portIds), facts.ports);
    XTestWindow window(40, 40, 200, 150);
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), 64, 48, PIXFMT_I420), 0);
    EXPECT_EQ(kivplat::VideoPortsHeld(), 0);
    const int putsBefore = kivplat::VideoPuts();
    Show(render, QuadrantPicture(PIXFMT_I420, 64, 48));
    EXPECT_EQ(kivplat::VideoPuts(), putsBefore);
    EXPECT_TRUE(ShowsQuadrants(40, 40, 200, 150, kTolerance));
}

// A put the server refuses after the surface was made: that picture is shown in software, the
// port goes back to the server, and the surface stays in software.
struct RefusalCase {
    const char* name;
    unsigned error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class VideoRefusalTest : public VideoTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VideoRefusalTest, RefusedPutIsShownInSoftwareAndThePortGivenBack)
{
    XTestWindow window(40, 40, 200, 150);
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), 64, 48, PIXFMT_YV12), 0);
    Show(render, SolidPicture(PIXFMT_YV12, 64, 48, {40, 180, 60}));
    ASSERT_EQ(kivplat::VideoPortsHeld(), 1);
    const int putsBefore = kivplat::VideoPuts();

    kivplat::RefuseVideoPuts(GetParam().error);
    Show(render, QuadrantPicture(PIXFMT_YV12, 64, 48));
    EXPECT_TRUE(ShowsQuadrants(40, 40, 200, 150, kTolerance)) << "the refused picture";
    EXPECT_EQ(kivplat::VideoPortsHeld(), 0);
    EXPECT_EQ(FreePorts(), facts.ports);

    Show(render, SolidPicture(PIXFMT_YV12, 64, 48, {200, 40, 40}));
    EXPECT_TRUE(ScreenShows(140, 115, {200, 40, 40}, kTolerance)) << "the next picture";
    EXPECT_EQ(kivplat::VideoPuts(), putsBefore);
}

// A refusal the server really sends: another client detaches the renderer's shared image
// (X lets any client name any resource), so the next put is refused with the MIT-SHM error for
// a segment that is not there. That picture is shown in software and the port goes back.
TEST_F(VideoTest, PutTheServerRefusesIsShownInSoftware)
{
    XTestWindow window(40, 40, 200, 150);
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), 64, 48, PIXFMT_YV12), 0);
    Show(render, SolidPicture(PIXFMT_YV12, 64, 48, {40, 180, 60}));
    ASSERT_EQ(kivplat::VideoPortsHeld(), 1);
    const int putsBefore = kivplat::VideoPuts();

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    if (!res || !res->present) {
        xcb_disconnect(c);
        GTEST_SKIP() << "the server has no X-Resource extension to find the image with";
    }
    auto atom = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 6, "ShmSeg"), nullptr), &std::free);
    ASSERT_TRUE(atom);
    // Every client of this process (the renderer's connections and the test's windows).
    const xcb_res_client_id_spec_t byPid{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto ids = std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)>(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &byPid), nullptr),
        &std::free);
    ASSERT_TRUE(ids);
    int detached = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if (it.data->length != 4 || *xcb_res_client_id_value_value(it.data) != std::uint32_t(getpid()))
            continue;
        const xcb_res_resource_id_spec_t all{0, 0};
        auto bytes = std::unique_ptr<xcb_res_query_resource_bytes_reply_t, decltype(&std::free)>(
            xcb_res_query_resource_bytes_reply(
                c, xcb_res_query_resource_bytes(c, it.data->spec.client, 1, &all), nullptr),
            &std::free);
        if (!bytes)
            continue;
        for (auto r = xcb_res_query_resource_bytes_sizes_iterator(bytes.get()); r.rem;
             xcb_res_resource_size_value_next(&r)) {
            if (r.data->size.spec.type != atom->atom)
                continue;
            xcb_shm_detach(c, r.data->size.spec.resource);
            ++detached;
        }
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    ASSERT_EQ(detached, 1) << "the renderer's image, its only shared segment so far";

    Show(render, QuadrantPicture(PIXFMT_YV12, 64, 48));
    EXPECT_TRUE(ShowsQuadrants(40, 40, 200, 150, kTolerance)) << "the refused picture";
    EXPECT_EQ(kivplat::VideoPuts(), putsBefore);
    EXPECT_EQ(kivplat::VideoPortsHeld(), 0);
    EXPECT_EQ(FreePorts(), facts.ports);
}

const RefusalCase kRefusals[] = {
    {"BadAlloc", 11},
    {"BadMatch", 8},
    {"BadAccess", 10},
    {"PortTakenByAnotherClient", 128}, // an XVideo error: a port not ours to use
};

INSTANTIATE_TEST_SUITE_P(Errors, VideoRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// An Xephyr with glamor of the test's own, on the X server that the test display's Xephyr runs
// on (KIV_XEPHYR_HOST, which the display harness sets), so that a test can kill its server.
class CPrivateXephyr {
public:
    explicit CPrivateXephyr(int wanted = -1)
    {
        const char* host = std::getenv("KIV_XEPHYR_HOST");
        if (!host || !*host)
            return;
        number = wanted;
        for (int n = 200; number < 0 && n < 240; ++n) {
            struct stat seen;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (stat(socket.c_str(), &seen) != 0 && stat(lock.c_str(), &seen) != 0)
                number = n;
        }
        if (number < 0)
            return;
        const std::string name = Name();
        const std::string display = std::string("DISPLAY=") + host;
        std::vector<std::string> environment{display};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 8) != "DISPLAY=")
                environment.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* args[] = {"Xephyr", "-glamor", "-screen", "320x240", name.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid, "Xephyr", &actions, nullptr,
                                         const_cast<char**>(args), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid = -1;
            return;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
            const bool up = !xcb_connection_has_error(c);
            xcb_disconnect(c);
            if (up)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Kill();
    }
    ~CPrivateXephyr() { Kill(); }
    CPrivateXephyr(const CPrivateXephyr&) = delete;
    CPrivateXephyr& operator=(const CPrivateXephyr&) = delete;

    bool Started() const { return pid > 0; }
    int Number() const { return number; }
    std::string Name() const { return ":" + std::to_string(number); }
    void Kill()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        // A killed server leaves its socket and lock behind.
        unlink(("/tmp/.X11-unix/X" + std::to_string(number)).c_str());
        unlink(("/tmp/.X" + std::to_string(number) + "-lock").c_str());
    }

private:
    pid_t pid = -1;
    int number = -1;
};

// The server goes away under a renderer on the XVideo path and a new one starts on the same
// display: the old port is forgotten (nothing is sent for it to the new server), and the
// renderer bound again asks the new server for a port of its own and shows its pictures.
TEST_F(VideoTest, AfterServerLossTheNewConnectionAsksForAPortAgain)
{
    std::signal(SIGPIPE, SIG_DFL);
    CPrivateXephyr first;
    if (!first.Started())
        KIVTEST_SKIP_OR_FAIL("no Xephyr of the test's own could be started (KIV_XEPHYR_HOST)");
    kivtest::CDisplayOverride display(first.Name());
    const std::string name = first.Name();
    const Rgb red = {200, 40, 40}, green = {40, 180, 60};
    const std::vector<unsigned char> redPicture = SolidPicture(PIXFMT_YV12, 64, 48, red);
    const std::vector<unsigned char> greenPicture = SolidPicture(PIXFMT_YV12, 64, 48, green);
    auto oldWindow = std::make_unique<XTestWindow>(0, 0, 96, 64, 0x000000, true, name.c_str());
    ASSERT_TRUE(oldWindow->Valid());
    CRender render;
    ASSERT_EQ(render.Init(oldWindow->Handle(), 64, 48, PIXFMT_YV12), 0);
    ASSERT_EQ(kivplat::VideoPortsHeld(), 1);
    int puts = kivplat::VideoPuts();
    Show(render, redPicture);
    EXPECT_EQ(kivplat::VideoPuts(), puts + 1);
    EXPECT_TRUE(kivtest::Near(oldWindow->PixelAt(48, 32), red.r, red.g, red.b, kTolerance));

    first.Kill();
    for (int i = 0; i < 3; ++i)
        render.InputData(redPicture.data(), static_cast<unsigned int>(redPicture.size()), nullptr);
    oldWindow.reset();

    CPrivateXephyr second(first.Number());
    if (!second.Started())
        KIVTEST_SKIP_OR_FAIL("Xephyr could not be started again on " << name);
    XTestWindow newWindow(0, 0, 96, 64, 0xFF00FF, true, name.c_str());
    ASSERT_TRUE(newWindow.Valid());
    render.UnInit();
    ASSERT_EQ(render.Init(newWindow.Handle(), 64, 48, PIXFMT_YV12), 0);
    puts = kivplat::VideoPuts();
    Show(render, greenPicture);
    EXPECT_EQ(kivplat::VideoPuts(), puts + 1) << "the picture went through the new server's port";
    EXPECT_TRUE(kivtest::Near(newWindow.PixelAt(48, 32), green.r, green.g, green.b, kTolerance));
    EXPECT_EQ(kivplat::VideoPortsHeld(), 1) << "the old server's port was forgotten";
    const kivtest::CVideoPortCount onSecond = kivtest::CountFreeVideoPorts(name.c_str());
    EXPECT_EQ(onSecond.free, onSecond.total - 1);
    render.UnInit();
}

// The port is asked for BT.601 while the renderer holds it (the two paths' pictures agree, as
// the test above shows), and what another client had chosen is its value again afterwards.
TEST_F(VideoTest, ColourSpaceAnotherClientChoseIsPutBack)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto atom = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 13, "XV_COLORSPACE"), nullptr), &std::free);
    if (!atom || !atom->atom) {
        xcb_disconnect(c);
        GTEST_SKIP() << "the adaptor has no XV_COLORSPACE";
    }
    auto valueOf = [&](std::uint32_t port) {
        auto reply = std::unique_ptr<xcb_xv_get_port_attribute_reply_t, decltype(&std::free)>(
            xcb_xv_get_port_attribute_reply(c, xcb_xv_get_port_attribute(c, port, atom->atom),
                                            nullptr),
            &std::free);
        return reply ? reply->value : -1;
    };
    for (std::uint32_t port : facts.portIds)
        xcb_xv_set_port_attribute(c, port, atom->atom, 1);
    ASSERT_EQ(valueOf(facts.portIds[0]), 1);
    {
        XTestWindow window(40, 40, 128, 96);
        CRender render;
        ASSERT_EQ(render.Init(window.Handle(), 64, 48, PIXFMT_I420), 0);
        ASSERT_EQ(kivplat::VideoPortsHeld(), 1);
        int chosen = 0;
        for (std::uint32_t port : facts.portIds)
            chosen += valueOf(port) == 0;
        EXPECT_EQ(chosen, 1) << "the renderer's port asked for BT.601";
    }
    for (std::uint32_t port : facts.portIds) {
        EXPECT_EQ(valueOf(port), 1) << "port " << port;
        xcb_xv_set_port_attribute(c, port, atom->atom, 0);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

// A window on a visual the adaptor does not draw on: the surface keeps its port but every
// picture into that window goes in software, and shows all the same.
TEST_F(VideoTest, WindowOnAnotherVisualIsDrawnInSoftware)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const CAdaptorFacts adaptors = kivtest::AskVideoAdaptors();
    xcb_visualid_t other = 0;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !other;
         xcb_depth_next(&d)) {
        if (d.data->depth != screen->root_depth)
            continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem && !other; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                v.data->visual_id != screen->root_visual &&
                std::find(adaptors.visuals.begin(), adaptors.visuals.end(), v.data->visual_id) ==
                    adaptors.visuals.end())
                other = v.data->visual_id;
    }
    if (!other) {
        xcb_disconnect(c);
        GTEST_SKIP() << "the screen has no TrueColor visual the adaptor does not draw on";
    }
    const xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, other);
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 0, 1, colormap};
    xcb_create_window(c, screen->root_depth, window, screen->root, 60, 60, 200, 150, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, other,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                          XCB_CW_COLORMAP,
                      values);
    xcb_map_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    {
        CRender render;
        ASSERT_EQ(render.Init(reinterpret_cast<HWND>(std::uintptr_t(window)), 64, 48, PIXFMT_I420),
                  0);
        EXPECT_EQ(kivplat::VideoPortsHeld(), 1) << "the surface is made before the window is known";
        const int puts = kivplat::VideoPuts();
        Show(render, QuadrantPicture(PIXFMT_I420, 64, 48));
        EXPECT_EQ(kivplat::VideoPuts(), puts);
        EXPECT_EQ(kivplat::VideoPortsHeld(), 1) << "not tried and refused, but never tried";
        EXPECT_TRUE(ShowsQuadrants(60, 60, 200, 150, kTolerance));
    }
    xcb_destroy_window(c, window);
    xcb_free_colormap(c, colormap);
    xcb_disconnect(c);
}

// The window moved, resized and covered while the surface is on the XVideo path.
TEST_F(VideoTest, MovedResizedAndCoveredWindowsAreFollowed)
{
    XTestWindow window(40, 40, 128, 96);
    CRender render;
    ASSERT_EQ(render.Init(window.Handle(), 64, 48, PIXFMT_I420), 0);
    const std::vector<unsigned char> picture = QuadrantPicture(PIXFMT_I420, 64, 48);
    Show(render, picture);
    ASSERT_TRUE(ShowsQuadrants(40, 40, 128, 96, kTolerance));
    const int putsBefore = kivplat::VideoPuts();

    window.Move(500, 300);
    window.Resize(200, 120);
    Show(render, picture);
    EXPECT_TRUE(ShowsQuadrants(500, 300, 200, 120, kTolerance));

    XTestWindow above(600, 300, 200, 150, 0xFF00FF);
    above.Raise();
    Show(render, picture);
    EXPECT_TRUE(ScreenShows(500 + 50, 300 + 30, kQuadrants[0], kTolerance));
    EXPECT_TRUE(ScreenShows(500 + 50, 300 + 90, kQuadrants[2], kTolerance));
    EXPECT_TRUE(ScreenShows(600 + 50, 300 + 30, {255, 0, 255}, 0));
    EXPECT_TRUE(ScreenShows(600 + 50, 300 + 90, {255, 0, 255}, 0));
    EXPECT_EQ(kivplat::VideoPuts() - putsBefore, 2);
}

} // namespace
