// SPDX-License-Identifier: MIT
// kivplay run as a user runs it, on an X display: pictures go through the real library and the
// screenshot the player takes of its own window is checked at the colour patches.
#include "LivePlayer.h"
#include "PixelConvert.h"
#include "TestPattern.h"
#include "TestPng.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kivplay;

namespace {

// Starts a private Xvfb when no display is set, on a free number in 50..99.
class XDisplay : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* existing = std::getenv("DISPLAY");
        if (existing && *existing)
            return;
        std::mt19937 random(static_cast<unsigned>(getpid()));
        for (int attempt = 0; attempt < 10 && server <= 0; ++attempt) {
            const int number = 50 + static_cast<int>(random() % 50);
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            struct stat st;
            if (stat(lock.c_str(), &st) == 0)
                continue;
            const pid_t pid = fork();
            if (pid == 0) {
                const std::string name = ":" + std::to_string(number);
                std::freopen("/dev/null", "w", stderr);
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
                       "tcp", static_cast<char*>(nullptr));
                _exit(127);
            }
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            for (int waited = 0; waited < 100; ++waited) {
                if (stat(socket.c_str(), &st) == 0) {
                    server = pid;
                    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
                    break;
                }
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid)
                    break; // lost the race for this number, or no Xvfb at all
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (server <= 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    void TearDown() override
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    static bool available()
    {
        const char* d = std::getenv("DISPLAY");
        return d && *d;
    }

private:
    pid_t server = -1;
};

::testing::Environment* const display = ::testing::AddGlobalTestEnvironment(new XDisplay);

struct PlayResult {
    bool exited = false; // false: killed by a signal (a crash)
    int code = -1;
    std::string out, err;
};

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "kivplay_e2e_" + std::to_string(getpid()) + "_" + name;
}

PlayResult play(const std::vector<std::string>& args, const std::string& envPrefix = "")
{
    const std::string out = tempPath("stdout"), err = tempPath("stderr");
    std::string command = envPrefix + " timeout -s KILL 60 " + quoted(KIVPLAY_EXE);
    for (const std::string& a : args)
        command += " " + quoted(a);
    command += " >" + out + " 2>" + err + " </dev/null";
    const int status = std::system(command.c_str());
    PlayResult run;
    // timeout reports a killed child as 128 + signal; the shell does the same.
    run.exited = WIFEXITED(status) && WEXITSTATUS(status) < 128;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// YUV conversion, chroma interpolation and scaling in the library and in the display layer
// move a colour by a few steps; a swapped plane or channel moves it by a hundred or more.
constexpr int tolerance = 24;

struct Summary {
    long long frames = -1;
    double seconds = -1, fps = -1, cpuMs = -1;
};

bool parseSummary(const std::string& out, Summary& s)
{
    const std::string::size_type at = out.find("kivplay: ");
    return at != std::string::npos &&
           std::sscanf(out.c_str() + at, "kivplay: %lld frames in %lf s, %lf fps, CPU %lf ms/frame",
                       &s.frames, &s.seconds, &s.fps, &s.cpuMs) == 4;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!XDisplay::available())
            GTEST_SKIP() << "no X display and no Xvfb to start";
    }
    std::vector<std::string> cleanup;
    void TearDown() override
    {
        for (const std::string& f : cleanup)
            std::remove(f.c_str());
    }
    std::string scratch(const std::string& name)
    {
        cleanup.push_back(tempPath(name));
        return cleanup.back();
    }

    // Plays, takes the screenshot and checks that the centre of the window has `colour`.
    void expectSolid(const std::vector<std::string>& args, Rgb colour)
    {
        const std::string shot = scratch("solid.png");
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--screenshot", shot});
        const PlayResult run = play(all);
        ASSERT_TRUE(run.exited && run.code == 0) << run.err;
        RgbImage image;
        std::string error;
        ASSERT_TRUE(test::readPng(shot, image, error)) << error;
        const Rgb got = test::meanAround(image, image.width / 2, image.height / 2, 3);
        EXPECT_TRUE(test::closeTo(got, colour, tolerance))
            << test::describe(got) << " wanted " << test::describe(colour);
    }
};

} // namespace

class PatternThroughTheLibrary : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(PatternThroughTheLibrary, ScreenshotShowsEachPatchInItsColour)
{
    const std::string shot = scratch(std::string("pattern_") + GetParam() + ".png");
    // A window smaller than the picture and of another shape: the patches are scaled too.
    const PlayResult run = play({"--format", GetParam(), "--frames", "8", "--window", "480x300",
                          "--screenshot", shot});
    ASSERT_TRUE(run.exited) << "kivplay crashed: " << run.err;
    ASSERT_EQ(run.code, 0) << run.err;
    Summary summary;
    ASSERT_TRUE(parseSummary(run.out, summary)) << run.out;
    EXPECT_EQ(summary.frames, 8);
    EXPECT_GT(summary.fps, 0);
    EXPECT_GT(summary.cpuMs, 0);

    RgbImage image;
    std::string error;
    ASSERT_TRUE(test::readPng(shot, image, error)) << error;
    ASSERT_EQ(image.width, 480);
    ASSERT_EQ(image.height, 300);
    EXPECT_EQ(test::patchMismatches(image, tolerance), "") << GetParam();
}

INSTANTIATE_TEST_SUITE_P(, PatternThroughTheLibrary, ::testing::Values("i420", "yv12", "yuy2", "rgb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST_F(EndToEnd, RefusalsAreReportedWithoutACrash)
{
    const std::string notVideo = scratch("notes.txt");
    {
        std::ofstream out(notVideo);
        out << "this is not a video\n";
    }
    const struct {
        std::vector<std::string> args;
        std::string env;
        int code;
        const char* messagePart;
    } cases[] = {
        {{"/nonexistent/clip.mkv"}, "", 1, "cannot open '/nonexistent/clip.mkv'"},
        {{notVideo}, "", 1, notVideo.c_str()},
        {{"--bogus"}, "", 2, "unknown option '--bogus'"},
        {{"--size", "640by480"}, "", 2, "bad size '640by480'"},
        {{"--window", "0x0"}, "", 2, "bad size '0x0'"},
        {{"--frames", "2"}, "env -u DISPLAY", 1, "DISPLAY is not set"},
        {{"--frames", "2", "--screenshot", "/nonexistent/dir/shot.png"}, "", 1, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const PlayResult run = play(c.args, c.env);
        EXPECT_TRUE(run.exited) << "crashed: " << run.err;
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << run.err;
    }
}

TEST_F(EndToEnd, HelpListsTheOptions)
{
    const PlayResult run = play({"--help"});
    EXPECT_EQ(run.code, 0);
    for (const char* option : {"--format", "--size", "--window", "--frames", "--loop", "--untimed",
                               "--screenshot", "--version"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(EndToEnd, VersionIsTheLibrarysAndNeedsNoDisplay)
{
    const PlayResult run = play({"--version"}, "env -u DISPLAY");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "kivplay (kivrender " KIVPLAY_EXPECTED_VERSION ")\n");
}

namespace {

constexpr Rgb clipColour{224, 112, 32};

} // namespace

TEST_F(EndToEnd, Y4mClipInEachFormat)
{
    const std::string clip = scratch("solid.y4m");
    test::writeSolidY4m(clip, 97, 61, 4, clipColour); // odd sizes
    for (const char* format : {"auto", "i420", "yv12", "yuy2", "rgb"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args{clip};
        if (std::string(format) != "auto")
            args.insert(args.end(), {"--format", format});
        expectSolid(args, clipColour);
    }
}

TEST_F(EndToEnd, LoopRepeatsTheClipAndFramesCutsItShort)
{
    const std::string clip = scratch("three.y4m");
    test::writeSolidY4m(clip, 32, 32, 3, clipColour);
    const struct {
        std::vector<std::string> args;
        long long frames;
    } cases[] = {
        {{clip}, 3},
        {{clip, "--loop", "--frames", "7"}, 7},
        {{clip, "--frames", "2"}, 2},
        {{clip, "--untimed", "--loop", "--frames", "40"}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const PlayResult run = play(c.args);
        ASSERT_EQ(run.code, 0) << run.err;
        Summary summary;
        ASSERT_TRUE(parseSummary(run.out, summary)) << run.out;
        EXPECT_EQ(summary.frames, c.frames);
    }
}

TEST_F(EndToEnd, TimedPlaybackFollowsTheClock)
{
    // Ten pictures at 25 fps are due over 360 ms; the renderer may show each up to 24 ms early,
    // so the run cannot end before about 336 ms unless the pacing is broken.
    const std::string clip = scratch("ten.y4m");
    test::writeSolidY4m(clip, 32, 32, 10, clipColour);
    const PlayResult run = play({clip});
    ASSERT_EQ(run.code, 0) << run.err;
    Summary summary;
    ASSERT_TRUE(parseSummary(run.out, summary)) << run.out;
    EXPECT_EQ(summary.frames, 10);
    EXPECT_GE(summary.seconds, 0.33);
}

// Clips encoded by the ffmpeg program, decoded by libavcodec: each native layout kivplay takes
// without conversion, and one that needs libswscale.
struct ClipKind {
    const char* pixelFormat;
    const char* encoderArgs;
};

void PrintTo(const ClipKind& kind, std::ostream* out)
{
    *out << kind.pixelFormat;
}

class FfmpegClip : public EndToEnd, public ::testing::WithParamInterface<ClipKind> {};

TEST_P(FfmpegClip, PlaysInEachFormat)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        // The test script installs ffmpeg; under CI a missing one is a broken setup, not a pass.
        const char* ci = std::getenv("CI");
        if (ci && *ci)
            FAIL() << "no ffmpeg program to make the clip (CI is set, so this fails)";
        GTEST_SKIP() << "no ffmpeg program to make the clip";
    }
    const std::string clip = scratch(std::string(GetParam().pixelFormat) + ".nut");
    const std::string make = "ffmpeg -v error -y -f lavfi -i color=c=0xE07020:s=96x64:r=25 "
                             "-frames:v 5 " + std::string(GetParam().encoderArgs) + " " + clip;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    for (const char* format : {"auto", "i420", "yv12", "yuy2", "rgb"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args{clip, "--window", "200x150"};
        if (std::string(format) != "auto")
            args.insert(args.end(), {"--format", format});
        expectSolid(args, clipColour);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , FfmpegClip,
    ::testing::Values(ClipKind{"yuv420p", "-c:v ffv1 -pix_fmt yuv420p"},
                      ClipKind{"yuyv422", "-c:v rawvideo -pix_fmt yuyv422"},
                      ClipKind{"bgr24", "-c:v rawvideo -pix_fmt bgr24"},
                      ClipKind{"yuv444p", "-c:v ffv1 -pix_fmt yuv444p"}),
    [](const ::testing::TestParamInfo<ClipKind>& info) { return std::string(info.param.pixelFormat); });
