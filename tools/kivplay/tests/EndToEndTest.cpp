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
        // A screenshot that cannot be written is refused before any window or file is opened.
        {{"--screenshot", "/nonexistent/dir/shot.png"}, "env -u DISPLAY", 1,
         "kivplay: screenshot: cannot write '/nonexistent/dir/shot.png'"},
        {{"/nonexistent/clip.mkv", "--screenshot", "/nonexistent/dir/shot.png"}, "", 1,
         "kivplay: screenshot: cannot write '/nonexistent/dir/shot.png'"},
        // PNG is what a screenshot is: another name is a usage error, found before anything.
        {{"--frames", "2", "--screenshot", "shot.jpg"}, "env -u DISPLAY", 2,
         "the screenshot 'shot.jpg' is not a .png name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const PlayResult run = play(c.args, c.env);
        EXPECT_TRUE(run.exited) << "crashed: " << run.err;
        EXPECT_EQ(run.code, c.code);
        EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << run.err;
    }
}

// Every line kivplay writes on stderr is its own: nothing of FFmpeg's comes through unasked.
std::string foreignLines(const std::string& err)
{
    std::string foreign;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 9, "kivplay: ") != 0)
            foreign += line + "\n";
    return foreign;
}

std::string writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

// Files that are not what they say they are: each is refused with a message that names the
// file and what is wrong with it, and FFmpeg's own complaints stay off the terminal.
TEST_F(EndToEnd, MalformedFilesAreRefusedInKivplaysWords)
{
    const std::string frame(64 * 48 * 3 / 2, '\x80');
    const struct {
        const char* name;
        std::string bytes;
        std::string messagePart;
    } cases[] = {
        {"zero.y4m", "YUV4MPEG2 W0 H0 F25:1\nFRAME\n", "bad width '0' in the y4m header"},
        {"nosize.y4m", "YUV4MPEG2 W64 F25:1\nFRAME\n", "the y4m header has no picture size"},
        {"rate.y4m", "YUV4MPEG2 W64 H48 F25:0\nFRAME\n" + frame,
         "bad frame rate '25:0' in the y4m header"},
        {"short.y4m", "YUV4MPEG2 W64 H48 F25:1\nFRAME\n" + frame.substr(0, 100),
         "the y4m file ends inside a picture"},
        {"frame.y4m", "YUV4MPEG2 W64 H48 F25:1\nPICTURE\n" + frame, "bad frame header"},
        {"noise.mkv", std::string(4096, '\x5A'), "Invalid data found when processing input"},
        {"empty.mkv", "", "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(scratch(c.name), c.bytes);
        const PlayResult run = play({path});
        EXPECT_TRUE(run.exited) << "crashed: " << run.err;
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find("'" + path + "'"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.messagePart), std::string::npos) << run.err;
        EXPECT_EQ(foreignLines(run.err), "");
    }
}

TEST_F(EndToEnd, HelpListsTheOptions)
{
    const PlayResult run = play({"--help"});
    EXPECT_EQ(run.code, 0);
    for (const char* option : {"--format", "--size", "--window", "--frames", "--loop", "--untimed",
                               "--screenshot", "--verbose", "--version"})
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

// Five pictures of a 25 fps clip span four frame intervals: the summary says 25 fps, not five
// over the 0.16 s from the first to the last.
TEST_F(EndToEnd, ShortClipReportsItsFrameRate)
{
    const std::string clip = scratch("five.y4m");
    test::writeSolidY4m(clip, 32, 32, 5, clipColour);
    const PlayResult run = play({clip});
    ASSERT_EQ(run.code, 0) << run.err;
    Summary summary;
    ASSERT_TRUE(parseSummary(run.out, summary)) << run.out;
    EXPECT_EQ(summary.frames, 5);
    EXPECT_NEAR(summary.fps, 25.0, 2.5) << run.out;
}

// One picture spans no frame interval: the summary says it has no rate rather than 0 fps.
TEST_F(EndToEnd, OnePictureHasNoRate)
{
    const std::string clip = scratch("one.y4m");
    test::writeSolidY4m(clip, 32, 32, 1, clipColour);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{clip}, std::vector<std::string>{clip, "--untimed"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const PlayResult run = play(args);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out.find("kivplay: 1 frame in "), 0u) << run.out;
        EXPECT_NE(run.out.find(", no rate from a single picture, "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(" fps"), std::string::npos) << run.out;
    }
}

bool haveFfmpeg()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") ==
           0;
}

// Clips encoded by the ffmpeg program, decoded by libavcodec: each native layout kivplay takes
// without conversion, one that needs libswscale, and a y4m layout that kivplay's own reader
// leaves to FFmpeg.
struct ClipKind {
    const char* pixelFormat;
    const char* encoderArgs;
    const char* extension = ".nut";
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
    const std::string clip = scratch(std::string(GetParam().pixelFormat) + GetParam().extension);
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
                      ClipKind{"yuv444p", "-c:v ffv1 -pix_fmt yuv444p"},
                      ClipKind{"yuv420p10", "-pix_fmt yuv420p10le -strict -1", ".y4m"}),
    [](const ::testing::TestParamInfo<ClipKind>& info) { return std::string(info.param.pixelFormat); });

// A clip with bytes damaged in its middle third plays every picture FFmpeg can decode of it (as
// counted by ffprobe), skips the rest with a count in the summary and ends with status 0, as
// other players do; FFmpeg's complaints show only with -v. H.264 reports damage from its frame
// threads, FFV1 with slice checksums when a packet is sent; in MPEG-TS the demuxer marks the
// packets it finds damaged and the decoder conceals what it can of them; MPEG-4 part 2 in
// Matroska is damage no container marks and the decoder refuses nothing of, only covers up in
// the pictures it delivers.
struct DamagedKind {
    const char* name;
    const char* encoderArgs;
    const char* extension = ".mkv";
    const char* note = " damaged packet"; // what the summary must say of the damage
};

void PrintTo(const DamagedKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class DamagedClip : public EndToEnd, public ::testing::WithParamInterface<DamagedKind> {};

TEST_P(DamagedClip, PlaysEveryDecodablePictureAndCountsTheRest)
{
    if (!haveFfmpeg()) {
        const char* ci = std::getenv("CI");
        if (ci && *ci)
            FAIL() << "no ffmpeg program to make the clip (CI is set, so this fails)";
        GTEST_SKIP() << "no ffmpeg program to make the clip";
    }
    const std::string clip = scratch(std::string(GetParam().name) + "_damaged" + GetParam().extension);
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=25 -frames:v 75 " +
                             std::string(GetParam().encoderArgs) + " -pix_fmt yuv420p " + clip;
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "this ffmpeg cannot make the clip: " << make;
    {
        std::fstream file(clip, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        // 40 bytes in every 997 of the middle third, turned over.
        for (std::streamoff at = size / 3; at + 40 < 2 * size / 3; at += 997) {
            char bytes[40];
            file.seekg(at);
            file.read(bytes, sizeof bytes);
            for (char& b : bytes)
                b = static_cast<char>(b ^ 0x5A);
            file.seekp(at);
            file.write(bytes, sizeof bytes);
        }
    }
    const std::string count = scratch("count.txt");
    ASSERT_EQ(std::system(("ffprobe -v quiet -select_streams v -count_frames -show_entries "
                           "stream=nb_read_frames -of csv=p=0 " + clip + " >" + count).c_str()),
              0);
    long long decodable = -1;
    std::istringstream(slurp(count)) >> decodable;
    ASSERT_GT(decodable, 0);
    ASSERT_LT(decodable, 75) << "the damage left every picture whole";

    const PlayResult run = play({clip, "--untimed"});
    ASSERT_TRUE(run.exited) << "crashed: " << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
    Summary summary;
    ASSERT_TRUE(parseSummary(run.out, summary)) << run.out;
    EXPECT_EQ(summary.frames, decodable) << run.out;
    EXPECT_NE(run.out.find(GetParam().note), std::string::npos) << run.out;
    EXPECT_EQ(foreignLines(run.err), "");
    EXPECT_EQ(run.err.find("kivplay: ["), std::string::npos) << "FFmpeg's lines, unasked: " << run.err;

    const PlayResult verbose = play({clip, "--untimed", "-v"});
    EXPECT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_EQ(foreignLines(verbose.err), "");
    EXPECT_NE(verbose.err.find("kivplay: ["), std::string::npos)
        << "-v shows FFmpeg's lines, each a line of kivplay's: " << verbose.err;
}

INSTANTIATE_TEST_SUITE_P(, DamagedClip,
                         ::testing::Values(DamagedKind{"h264", "-c:v libx264"},
                                           DamagedKind{"ffv1", "-c:v ffv1 -level 3 -slicecrc 1"},
                                           DamagedKind{"h264_ts", "-c:v libx264", ".ts"},
                                           DamagedKind{"mpeg4", "-c:v mpeg4 -g 10", ".mkv",
                                                       " with damage concealed"}),
                         [](const ::testing::TestParamInfo<DamagedKind>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// Clips from the ffmpeg program: a missing one skips the test, but fails it under CI, where the
// test script has installed it.
#define KIVPLAY_NEED_FFMPEG()                                                                    \
    do {                                                                                         \
        if (!haveFfmpeg()) {                                                                     \
            const char* ci = std::getenv("CI");                                                  \
            if (ci && *ci)                                                                       \
                FAIL() << "no ffmpeg program to make the clip (CI is set, so this fails)";       \
            GTEST_SKIP() << "no ffmpeg program to make the clip";                                \
        }                                                                                        \
    } while (0)

// A binary PPM (P6, 8-bit), as the ffmpeg program writes a picture.
bool readPpm(const std::string& path, RgbImage& image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> image.width >> image.height >> maximum;
    in.get();
    if (!in || magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0)
        return false;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
    in.read(reinterpret_cast<char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
    return static_cast<std::size_t>(in.gcount()) == image.pixels.size();
}

// `base` (MP4) with a display matrix that turns it by `degrees`, as `clip`: newer ffmpeg
// programs set it with -display_rotation (anticlockwise), older ones from the stream's rotate
// tag (as the MP4 muxer takes it); the two may turn opposite ways.
bool writeRotated(const std::string& base, const std::string& clip, int degrees)
{
    const std::string angle = std::to_string(degrees);
    return std::system(("ffmpeg -v quiet -y -display_rotation " + angle + " -i " + base +
                        " -c copy " + clip).c_str()) == 0 ||
           std::system(("ffmpeg -v error -y -i " + base + " -c copy -metadata:s:v:0 rotate=" +
                        angle + " " + clip).c_str()) == 0;
}

} // namespace

// A picture of non-square samples opens a window of its display aspect: the height kept, the
// width stretched or narrowed by the sample aspect ratio, whether the container (nut), the
// y4m header (through kivplay's own reader) or the codec (H.264 in MP4) says it. --window
// still sets the size. A quarter turn turns the samples too: 96x64 of 16:15 samples, turned,
// is 64x96 of 15:16 ones.
TEST_F(EndToEnd, WindowHasThePicturesDisplayAspect)
{
    KIVPLAY_NEED_FFMPEG();
    const struct {
        const char* name;
        const char* encoderArgs;
        std::vector<std::string> extra;
        int width, height;
        int turn = 0;
    } cases[] = {
        {"pal.nut", "-vf setsar=16/15 -c:v ffv1", {}, 102, 64},
        {"ntsc.y4m", "-vf setsar=8/9 -pix_fmt yuv420p", {}, 85, 64},
        {"wide.mp4", "-vf setsar=64/45 -c:v libx264 -pix_fmt yuv420p", {}, 137, 64},
        {"square.nut", "-c:v ffv1", {}, 96, 64},
        {"window.nut", "-vf setsar=16/15 -c:v ffv1", {"--window", "200x100"}, 200, 100},
        {"turned.mp4", "-vf setsar=16/15 -c:v libx264 -pix_fmt yuv420p", {}, 60, 96, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string clip = scratch(c.name);
        const std::string make = "ffmpeg -v error -y -f lavfi -i color=c=0xE07020:s=96x64:r=25 "
                                 "-frames:v 2 " + std::string(c.encoderArgs) + " " + clip;
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        if (c.turn) {
            const std::string turned = scratch(std::string("turned_") + c.name);
            ASSERT_TRUE(writeRotated(clip, turned, c.turn));
            clip = turned;
        }
        const std::string shot = scratch(std::string(c.name) + ".png");
        std::vector<std::string> args{clip, "--screenshot", shot};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const PlayResult run = play(args);
        ASSERT_EQ(run.code, 0) << run.err;
        RgbImage image;
        std::string error;
        ASSERT_TRUE(test::readPng(shot, image, error)) << error;
        EXPECT_EQ(image.width, c.width) << run.err;
        EXPECT_EQ(image.height, c.height) << run.err;
        EXPECT_TRUE(test::closeTo(test::meanAround(image, image.width / 2, image.height / 2, 3),
                                  clipColour, tolerance));
    }
}

// A stream whose display matrix turns it is shown upright, as the ffmpeg program shows it: in
// a window of the turned size, each quadrant of the picture where ffmpeg puts it, in every
// layout, from a decoder's I420 and from a layout that is converted before the turn. The
// picture is blue with a red top-left quadrant before the turn.
struct RotationKind {
    int degrees; // the rotation written into the clip
    const char* pixelFormat;
};

void PrintTo(const RotationKind& kind, std::ostream* out)
{
    *out << kind.degrees << " " << kind.pixelFormat;
}

class RotatedClip : public EndToEnd, public ::testing::WithParamInterface<RotationKind> {};

TEST_P(RotatedClip, ShowsUprightAsFfmpegDoes)
{
    KIVPLAY_NEED_FFMPEG();
    const RotationKind kind = GetParam();
    const std::string base = scratch("upright.mp4"), clip = scratch("turned.mp4");
    const std::string make = "ffmpeg -v error -y -f lavfi -i "
                             "color=c=blue:s=96x64:r=25,drawbox=x=0:y=0:w=48:h=32:color=red:t=fill "
                             "-frames:v 3 -c:v libx264 -pix_fmt " +
                             std::string(kind.pixelFormat) + " " + base;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The reference below is ffmpeg's own picture, so the test holds whichever way
    // writeRotated made the clip.
    ASSERT_TRUE(writeRotated(base, clip, kind.degrees));
    const std::string reference = scratch("reference.ppm");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + clip + " -frames:v 1 -c:v ppm " + reference)
                              .c_str()),
              0);
    RgbImage want;
    ASSERT_TRUE(readPpm(reference, want));
    const int quadrantX[] = {1, 3, 1, 3}, quadrantY[] = {1, 1, 3, 3};
    auto quadrant = [&](const RgbImage& image, int q) {
        return test::meanAround(image, quadrantX[q] * image.width / 4,
                                quadrantY[q] * image.height / 4, 2);
    };
    // The clip must carry the turn: ffmpeg's picture is no longer red at the top left.
    ASSERT_FALSE(test::closeTo(quadrant(want, 0), Rgb{255, 0, 0}, 60))
        << "this ffmpeg wrote no rotation into the clip";

    for (const char* format : {"i420", "yv12", "yuy2", "rgb"}) {
        SCOPED_TRACE(format);
        const std::string shot = scratch(std::string("turned_") + format + ".png");
        const PlayResult run = play({clip, "--format", format, "--screenshot", shot});
        ASSERT_EQ(run.code, 0) << run.err;
        RgbImage image;
        std::string error;
        ASSERT_TRUE(test::readPng(shot, image, error)) << error;
        ASSERT_EQ(image.width, want.width) << run.err;
        ASSERT_EQ(image.height, want.height) << run.err;
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(test::closeTo(quadrant(image, q), quadrant(want, q), tolerance))
                << "quadrant " << q << ": " << test::describe(quadrant(image, q)) << ", ffmpeg "
                << test::describe(quadrant(want, q));
    }
}

INSTANTIATE_TEST_SUITE_P(, RotatedClip,
                         ::testing::Values(RotationKind{90, "yuv420p"}, RotationKind{180, "yuv420p"},
                                           RotationKind{270, "yuv420p"},
                                           RotationKind{90, "yuv444p"}),
                         [](const ::testing::TestParamInfo<RotationKind>& info) {
                             return std::to_string(info.param.degrees) + "_" +
                                    info.param.pixelFormat;
                         });
