// SPDX-License-Identifier: MIT
#include "Options.h"

#include <gtest/gtest.h>

using namespace kivplay;

namespace {

struct AcceptedCase {
    std::vector<std::string> args;
    PlayOptions expected;
};

PlayOptions with(void (*change)(PlayOptions&))
{
    PlayOptions o;
    change(o);
    return o;
}

void expectSame(const PlayOptions& a, const PlayOptions& b)
{
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.patternSize.width, b.patternSize.width);
    EXPECT_EQ(a.patternSize.height, b.patternSize.height);
    EXPECT_EQ(a.window.width, b.window.width);
    EXPECT_EQ(a.window.height, b.window.height);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.loop, b.loop);
    EXPECT_EQ(a.untimed, b.untimed);
    EXPECT_EQ(a.screenshot, b.screenshot);
    EXPECT_EQ(a.verbose, b.verbose);
    EXPECT_EQ(a.help, b.help);
    EXPECT_EQ(a.version, b.version);
}

} // namespace

TEST(Options, AcceptedCommandLines)
{
    const AcceptedCase cases[] = {
        {{}, PlayOptions{}},
        {{"clip.mkv"}, with([](PlayOptions& o) { o.file = "clip.mkv"; })},
        {{"--format", "yv12"}, with([](PlayOptions& o) { o.format = FormatChoice::YV12; })},
        {{"--format=YUY2"}, with([](PlayOptions& o) { o.format = FormatChoice::YUY2; })},
        {{"--format", "rgb", "a.y4m"}, with([](PlayOptions& o) {
             o.format = FormatChoice::RGB;
             o.file = "a.y4m";
         })},
        {{"--format", "i420"}, with([](PlayOptions& o) { o.format = FormatChoice::I420; })},
        {{"--size", "321x241"}, with([](PlayOptions& o) { o.patternSize = {321, 241}; })},
        {{"--window=1280X720"}, with([](PlayOptions& o) { o.window = {1280, 720}; })},
        {{"--frames", "12", "--loop", "--untimed"}, with([](PlayOptions& o) {
             o.frames = 12;
             o.loop = true;
             o.untimed = true;
         })},
        {{"--screenshot", "out.png"}, with([](PlayOptions& o) { o.screenshot = "out.png"; })},
        {{"--screenshot=shots/Last.PNG"},
         with([](PlayOptions& o) { o.screenshot = "shots/Last.PNG"; })},
        {{"-v", "clip.mkv"}, with([](PlayOptions& o) {
             o.verbose = true;
             o.file = "clip.mkv";
         })},
        {{"--verbose"}, with([](PlayOptions& o) { o.verbose = true; })},
        // After "--" a name that looks like an option is a file.
        {{"--", "--loop"}, with([](PlayOptions& o) { o.file = "--loop"; })},
        {{"-"}, with([](PlayOptions& o) { o.file = "-"; })},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        PlayOptions parsed;
        std::string error;
        ASSERT_EQ(parseOptions(c.args, parsed, error), ParseResult::Ok) << error;
        expectSame(parsed, c.expected);
    }
}

TEST(Options, HelpWinsOverVersionAndVersionOverPlaying)
{
    const struct {
        std::vector<std::string> args;
        ParseResult result;
    } cases[] = {
        {{"--frames", "3", "--help"}, ParseResult::Help},
        {{"-h"}, ParseResult::Help},
        {{"--version", "--help"}, ParseResult::Help},
        {{"--version"}, ParseResult::Version},
        {{"clip.y4m", "--version", "--loop"}, ParseResult::Version},
        {{"--size", "320x240", "a.mkv", "--version"}, ParseResult::Version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        PlayOptions parsed;
        std::string error;
        EXPECT_EQ(parseOptions(c.args, parsed, error), c.result) << error;
    }
}

TEST(Options, RefusedCommandLinesSayWhy)
{
    const struct {
        std::vector<std::string> args;
        const char* messagePart;
    } cases[] = {
        {{"--fromat", "i420"}, "unknown option '--fromat'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--format", "nv12"}, "unknown format 'nv12'"},
        {{"--format"}, "--format needs a value"},
        {{"--size", "640"}, "bad size '640' for --size"},
        {{"--size", "0x480"}, "bad size '0x480'"},
        {{"--size", "640x-480"}, "bad size '640x-480'"},
        {{"--size", "640x480x3"}, "bad size"},
        {{"--size", " 640x480"}, "bad size"},
        {{"--size", "16385x100"}, "bad size"},
        {{"--window", "x"}, "bad size 'x' for --window"},
        {{"--window=99999999999999999999x2"}, "bad size"},
        {{"--frames", "0"}, "bad frame count '0'"},
        {{"--frames", "2.5"}, "bad frame count"},
        {{"--frames", "-1"}, "bad frame count"},
        {{"--loop=yes"}, "--loop takes no value"},
        {{"--version=2"}, "--version takes no value"},
        {{"--verbose=1"}, "--verbose takes no value"},
        {{"--screenshot="}, "--screenshot needs a file name"},
        // PNG is what is written, so the name must say so.
        {{"--screenshot", "x.jpg"}, "the screenshot 'x.jpg' is not a .png name"},
        {{"--screenshot", "shot.png.bak"}, "is not a .png name"},
        {{"--screenshot", "png"}, "is not a .png name"},
        {{"--screenshot", ".png"}, "is not a .png name"},
        {{"--screenshot", "dir/.png"}, "is not a .png name"},
        {{"--screenshot", "shot"}, "is not a .png name"},
        {{"a.mkv", "b.mkv"}, "only one FILE"},
        {{"--size", "320x240", "a.mkv"}, "--size sets the test pattern's size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        PlayOptions parsed;
        parsed.file = "untouched";
        std::string error;
        EXPECT_EQ(parseOptions(c.args, parsed, error), ParseResult::Error);
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
        EXPECT_EQ(parsed.file, "untouched") << "a refused command line must not leave half a result";
    }
}
