// SPDX-License-Identifier: MIT
// kivplay while it plays: signals, a window destroyed by another program, pausing (reported on
// stderr, which is a file here and not a terminal) and drawing again when uncovered while
// paused. Each case acts on the running player from outside, as a user or a desktop would.
#include "LivePlayer.h"
#include "TestPng.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace kivplay;
using namespace kivplay::test;

namespace {

constexpr Rgb clipColour{224, 112, 32};
constexpr int tolerance = 24;
constexpr xcb_keycode_t spaceKey = 65;

class Interaction : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(x.valid());
        // The name is unique to this test, so the window found by it is this player's.
        prefix = ::testing::TempDir() + "kivplay_live_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        clip = prefix + ".y4m";
        writeSolidY4m(clip, 64, 48, 25, clipColour);
    }
    void TearDown() override { std::remove(clip.c_str()); }

    // Starts the player on the clip and waits until its window shows the clip.
    std::unique_ptr<CLivePlayer> start(std::vector<std::string> extra, xcb_window_t& window,
                                       ErrOutput errOutput = ErrOutput::File)
    {
        std::vector<std::string> args{clip, "--window", "160x120"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::unique_ptr<CLivePlayer> player(new CLivePlayer(args, prefix, errOutput));
        window = x.findWindow(clip, 10);
        EXPECT_NE(window, 0u) << "no window; stderr: " << player->err();
        if (window) {
            EXPECT_TRUE(x.waitForCentre(window, clipColour, tolerance, 10))
                << "the clip never showed; stderr: " << player->err();
        }
        return player;
    }

    void pause(CLivePlayer& player, xcb_window_t window)
    {
        x.pressKey(window, spaceKey);
        ASSERT_TRUE(player.waitForErr("kivplay: paused\n", 5)) << player.err();
    }

    CXClient x;
    std::string prefix, clip;
};

} // namespace

TEST_F(Interaction, SignalsEndPlaybackWithTheStatusShellsExpect)
{
    const struct {
        int signalNumber;
        bool paused;
        int code;
    } cases[] = {
        {SIGINT, false, 130},
        {SIGTERM, false, 143},
        {SIGTERM, true, 143}, // the player sleeps on a stopped clock then
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signalNumber) + (c.paused ? " paused" : " playing"));
        xcb_window_t window = 0;
        auto player = start({"--loop"}, window);
        ASSERT_NE(window, 0u);
        if (c.paused)
            pause(*player, window);
        player->signal(c.signalNumber);
        int code = 0;
        ASSERT_TRUE(player->waitForExit(10, code)) << "did not end by itself: " << player->err();
        EXPECT_EQ(code, c.code) << player->err();
    }
}

TEST_F(Interaction, WindowDestroyedByAnotherProgramEndsPlaybackWithAMessage)
{
    const struct {
        std::vector<std::string> args;
        bool paused;
    } cases[] = {
        {{"--loop", "--untimed"}, false},
        {{"--loop"}, false},
        {{"--loop"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + (c.paused ? " paused" : ""));
        xcb_window_t window = 0;
        auto player = start(c.args, window);
        ASSERT_NE(window, 0u);
        if (c.paused)
            pause(*player, window);
        x.destroy(window);
        int code = 0;
        ASSERT_TRUE(player->waitForExit(10, code)) << "played on: " << player->err();
        EXPECT_EQ(code, 1);
        EXPECT_NE(player->err().find("kivplay: the window was destroyed by another program"),
                  std::string::npos)
            << player->err();
    }
}

TEST_F(Interaction, PausedPlayerDrawsTheLastPictureAgainWhenUncovered)
{
    xcb_window_t window = 0;
    auto player = start({}, window);
    ASSERT_NE(window, 0u);
    pause(*player, window);

    // The server clears what was covered to the window's black background.
    x.coverAndUncover(window);
    EXPECT_TRUE(x.waitForCentre(window, clipColour, tolerance, 3))
        << "the uncovered window was left without its picture";

    x.pressKey(window, spaceKey);
    ASSERT_TRUE(player->waitForErr("kivplay: playing\n", 5)) << player->err();
    int code = -1;
    ASSERT_TRUE(player->waitForExit(20, code)) << player->err();
    EXPECT_EQ(code, 0) << player->err();
    const std::string err = player->err();
    EXPECT_LT(err.find("kivplay: paused\n"), err.find("kivplay: playing\n")) << err;
}

// The summary's rate is pictures over play time: a pause of a second and a half in the middle
// of a one-second clip leaves it the clip's 25 fps (counting the pause, it would be about 10).
TEST_F(Interaction, PausedTimeIsLeftOutOfTheFrameRate)
{
    xcb_window_t window = 0;
    auto player = start({}, window);
    ASSERT_NE(window, 0u);
    pause(*player, window);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    x.pressKey(window, spaceKey);
    ASSERT_TRUE(player->waitForErr("kivplay: playing\n", 5)) << player->err();
    int code = -1;
    ASSERT_TRUE(player->waitForExit(20, code)) << player->err();
    ASSERT_EQ(code, 0) << player->err();
    long long frames = 0;
    double seconds = 0, fps = 0;
    const std::string out = player->out();
    ASSERT_EQ(std::sscanf(out.c_str(), "kivplay: %lld frames in %lf s, %lf fps", &frames,
                          &seconds, &fps), 3) << out;
    EXPECT_EQ(frames, 25);
    EXPECT_GE(seconds, 2.4) << "the pause is part of the run's time";
    EXPECT_NEAR(fps, 25.0, 2.0) << out;
}

// A player stopped for 600 ms (SIGSTOP, SIGCONT) hands the pictures due meanwhile over that much
// later: the summary counts them as late, with the worst lateness at least the stop's length.
TEST_F(Interaction, PicturesHeldUpByAStopAreCountedLate)
{
    xcb_window_t window = 0;
    auto player = start({"--loop", "--frames", "75"}, window);
    ASSERT_NE(window, 0u);
    player->signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    player->signal(SIGCONT);
    int code = -1;
    ASSERT_TRUE(player->waitForExit(20, code)) << player->err();
    ASSERT_EQ(code, 0) << player->err();
    const std::string out = player->out();
    const std::string::size_type at = out.find(" late (worst ");
    ASSERT_NE(at, std::string::npos) << out;
    long long late = 0;
    unsigned int worst = 0;
    const std::string::size_type count = out.rfind(", ", at);
    ASSERT_NE(count, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + count, ", %lld late (worst %u ms)", &late, &worst), 2)
        << out;
    EXPECT_GE(late, 1) << out;
    EXPECT_GE(worst, 500u) << out;
}

// On a terminal the status line is rewritten in place; quitting with q or Escape rewrites it a
// last time, which must still say how far playback went and at what rate (it read "0.00 s" and
// "fps 0.0" once the stopped clock was asked for the time).
TEST_F(Interaction, QuittingOnATerminalLeavesASensibleStatusLine)
{
    const struct {
        const char* name;
        xcb_keycode_t key; // keycodes of the usual keymaps
    } cases[] = {{"q", 24}, {"Escape", 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xcb_window_t window = 0;
        auto player = start({"--loop"}, window, ErrOutput::Terminal);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(player->waitForErr(" s  frames ", 5)) << "no status line: " << player->err();
        x.pressKey(window, c.key);
        int code = -1;
        ASSERT_TRUE(player->waitForExit(10, code)) << player->err();
        EXPECT_EQ(code, 0) << player->err();
        // The last rewrite: from the last carriage return to the end of its line.
        const std::string err = player->err();
        const std::string::size_type begin = err.rfind('\r');
        ASSERT_NE(begin, std::string::npos) << err;
        const std::string last = err.substr(begin + 1, err.find('\n', begin) - begin - 1);
        double seconds = 0, fps = 0;
        long long frames = 0;
        ASSERT_EQ(std::sscanf(last.c_str(), "%lf s frames %lld fps %lf", &seconds, &frames, &fps),
                  3)
            << last;
        EXPECT_GT(seconds, 0) << last;
        EXPECT_GT(frames, 0) << last;
        EXPECT_GT(fps, 0) << last;
        EXPECT_NE(player->out().find("kivplay: "), std::string::npos) << "no summary";
    }
}
