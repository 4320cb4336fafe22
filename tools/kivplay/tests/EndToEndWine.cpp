// SPDX-License-Identifier: MIT
// kivplay.exe run as a Windows user runs it (under Wine on a display): the screenshot it takes
// of its own window is checked at the colour patches, as on Linux.
#include "PixelConvert.h"
#include "TestPattern.h"
#include "TestPng.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace kivplay;

namespace {

std::wstring widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string besideThisProgram(const std::string& name)
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    return dir.substr(0, dir.find_last_of("\\/") + 1) + name;
}

std::string tempPath(const std::string& name)
{
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + "kivplay_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// Exit code of kivplay.exe with these arguments, or -1 when it did not end within a minute.
int play(const std::string& args)
{
    std::wstring command = L"\"" + widen(besideThisProgram("kivplay.exe")) + L"\" " + widen(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return -2;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// Wine shows YUV surfaces as full range: limited-range pictures come out about 20 steps short
// of the extremes. A swapped plane or channel is still off by a hundred or more.
constexpr int tolerance = 28;

} // namespace

class WinePattern : public ::testing::TestWithParam<const char*> {};

TEST_P(WinePattern, ScreenshotShowsEachPatchInItsColour)
{
    const std::string shot = tempPath(std::string("pattern_") + GetParam() + ".png");
    ASSERT_EQ(play(std::string("--format ") + GetParam() +
                   " --frames 8 --window 480x300 --screenshot \"" + shot + "\""),
              0);
    RgbImage image;
    std::string error;
    ASSERT_TRUE(test::readPng(shot, image, error)) << error;
    DeleteFileA(shot.c_str());
    ASSERT_EQ(image.width, 480);
    ASSERT_EQ(image.height, 300);
    EXPECT_EQ(test::patchMismatches(image, tolerance), "") << GetParam();
}

// yuy2 at the pattern's 640x360 in a 480x300 window: had the renderer been handed a window with
// a frame, its clipped blit would start on an odd source column, which Wine refuses for YUY2,
// and the screenshot would stay black.
INSTANTIATE_TEST_SUITE_P(, WinePattern, ::testing::Values("i420", "yv12", "yuy2", "rgb"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST(WineFiles, Y4mPlaysAndOtherFilesAreRefused)
{
    const Rgb colour{224, 112, 32};
    std::uint8_t y, u, v;
    rgbToYuv(colour, y, u, v);
    const std::string clip = tempPath("solid.y4m");
    {
        std::ofstream out(clip, std::ios::binary);
        out << "YUV4MPEG2 W64 H48 F25:1 C420jpeg\n";
        for (int i = 0; i < 3; ++i)
            out << "FRAME\n"
                << std::string(64 * 48, static_cast<char>(y)) << std::string(32 * 24, static_cast<char>(u))
                << std::string(32 * 24, static_cast<char>(v));
    }
    for (const char* format : {"yv12", "rgb"}) {
        SCOPED_TRACE(format);
        const std::string shot = tempPath("solid.png");
        ASSERT_EQ(play("\"" + clip + "\" --format " + format + " --screenshot \"" + shot + "\""), 0);
        RgbImage image;
        std::string error;
        ASSERT_TRUE(test::readPng(shot, image, error)) << error;
        DeleteFileA(shot.c_str());
        const Rgb got = test::meanAround(image, image.width / 2, image.height / 2, 3);
        EXPECT_TRUE(test::closeTo(got, colour, tolerance)) << test::describe(got);
    }
    const std::string notY4m = tempPath("clip.mkv");
    {
        std::ofstream out(notY4m, std::ios::binary);
        out << "\x1A\x45\xDF\xA3 not really";
    }
    EXPECT_EQ(play("\"" + notY4m + "\""), 1);
    EXPECT_EQ(play("--no-such-option"), 2);
    DeleteFileA(clip.c_str());
    DeleteFileA(notY4m.c_str());
}
