// SPDX-License-Identifier: MIT
// kivrender.dll loaded and freed many times, as players load renderers as plug-ins: after the
// rounds the process holds the handles, threads, private memory and TLS and FLS indexes it
// held before them. This program does not link the DLL; it loads it with LoadLibrary, makes
// renderers through the exports by ordinal, as a Visual C++ host calls them, and frees it.
//
// Under Wine GetProcessHandleCount answers 0, so handles are counted from the system's handle
// table. Private memory is the committed private pages, from a walk of the address space.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>

#include "ProcessHoldings.h"
#include "VisualCppAbi.h"
#include "WineScreen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using kivtest::CHoldingsReader;
using kivtest::Difference;
using kivtest::Holdings;

// The index the next allocation would get: a leaked index makes it move on.
DWORD NextTlsIndex()
{
    const DWORD index = TlsAlloc();
    TlsFree(index);
    return index;
}

DWORD NextFlsIndex()
{
    const DWORD index = FlsAlloc(nullptr);
    FlsFree(index);
    return index;
}

// ---- one round: load, perhaps a renderer, free ------------------------------------------------

enum Ordinal { kConstructor = 1, kDestructor = 2, kInit = 4, kInputData = 5, kUnInit = 6 };

using Constructor = void*(KIV_THISCALL*)(void*);
using Destructor = void(KIV_THISCALL*)(void*);
using Init = int(KIV_THISCALL*)(void*, HWND, int, int, int);
using InputData = int(KIV_THISCALL*)(void*, const unsigned char*, unsigned, void*);
using UnInit = void(KIV_THISCALL*)(void*);

template <typename Function>
Function Export(HMODULE module, Ordinal ordinal)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(
        GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kRgbCode = 2;

struct Round {
    HWND window;         // null: load and free only
    bool renderWorked;   // out: the renderer's Init returned 0
    bool unloaded;       // out: the DLL was gone after FreeLibrary
};

void RunRound(Round* round)
{
    round->renderWorked = false;
    round->unloaded = false;
    HMODULE module = LoadLibraryA("kivrender.dll");
    if (module == nullptr)
        return;
    if (round->window != nullptr) {
        alignas(16) unsigned char storage[kVisualCppRenderSize];
        static unsigned char picture[kWidth * kHeight * 3];
        std::memset(picture, 0x80, sizeof(picture));
        void* render = Export<Constructor>(module, kConstructor)(storage);
        round->renderWorked =
            Export<Init>(module, kInit)(render, round->window, kWidth, kHeight, kRgbCode) == 0;
        for (int i = 0; i < 2; ++i)
            Export<InputData>(module, kInputData)(render, picture, sizeof(picture), nullptr);
        Export<UnInit>(module, kUnInit)(render);
        Export<Destructor>(module, kDestructor)(render);
    }
    FreeLibrary(module);
    round->unloaded = GetModuleHandleA("kivrender.dll") == nullptr &&
                      GetModuleHandleA(KIV_AVUTIL_DLL) == nullptr;
}

DWORD WINAPI RoundOnThread(void* round)
{
    RunRound(static_cast<Round*>(round));
    return 0;
}

struct Case {
    const char* name;
    bool withRenderer;
    bool onShortLivedThread;
};

const Case kCases[] = {
    {"LoadFree_MainThread", false, false},
    {"LoadFree_ShortLivedThread", false, true},
    {"Renderer_MainThread", true, false},
    {"Renderer_ShortLivedThread", true, true},
};

constexpr int kRounds = 100;

DWORD WINAPI DoNothing(void*) { return 0; }

// Lets the process settle before a count: the message loop runs, and an empty thread starts
// and ends, after which Wine has given back the stack of the thread that ended before it.
void Settle()
{
    kivtest::PumpMessages(50);
    HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

class UnloadTest : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite()
    {
        // Wine's DirectDraw and what it loads stay loaded throughout: their one-time set-up is
        // not the library's to give back.
        LoadLibraryA("ddraw.dll");
        window = kivtest::CreateTopWindow(300, 200, 160, 120);
        Settle();
    }

    // Runs one round as the case asks; false when it could not run or left the DLL loaded.
    static bool Run(const Case& c, Round* round)
    {
        round->window = c.withRenderer ? window : nullptr;
        if (!c.onShortLivedThread) {
            RunRound(round);
        } else {
            HANDLE thread = CreateThread(nullptr, 0, RoundOnThread, round, 0, nullptr);
            if (thread == nullptr)
                return false;
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        return round->unloaded && (!c.withRenderer || round->renderWorked);
    }

    static HWND window;
};
HWND UnloadTest::window = nullptr;

TEST_P(UnloadTest, RoundsLeaveWhatTheProcessHeldBefore)
{
    const Case& c = GetParam();
    ASSERT_NE(window, nullptr);
    CHoldingsReader reader;
    ASSERT_TRUE(reader.Usable());

    // One round first, so that whatever Wine sets up once per process on a first use is there
    // before the count.
    Round round{};
    ASSERT_TRUE(Run(c, &round)) << "the first round: Init " << round.renderWorked
                                << ", unloaded " << round.unloaded;
    Settle();

    Holdings before;
    ASSERT_TRUE(reader.Read(&before));
    const DWORD tlsBefore = NextTlsIndex();
    const DWORD flsBefore = NextFlsIndex();

    int failedRounds = 0;
    for (int i = 0; i < kRounds; ++i)
        if (!Run(c, &round))
            ++failedRounds;
    Settle();

    Holdings after;
    ASSERT_TRUE(reader.Read(&after));
    EXPECT_EQ(failedRounds, 0) << "rounds where Init failed or the DLL stayed loaded";
    const std::string figures = Difference(before, after);
    std::printf("%s, %d rounds: %s\n", c.name, kRounds, figures.c_str());
    EXPECT_EQ(after.handles, before.handles) << figures;
    EXPECT_EQ(after.threads, before.threads) << figures;
    EXPECT_EQ(after.privateBytes, before.privateBytes) << figures;
    EXPECT_EQ(NextTlsIndex(), tlsBefore) << "a TLS index was left allocated";
    EXPECT_EQ(NextFlsIndex(), flsBefore) << "an FLS index was left allocated";
}

INSTANTIATE_TEST_SUITE_P(Rounds, UnloadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
