// SPDX-License-Identifier: MIT
// The Win32 example host run as its user runs it, under Wine on a display: its window is found
// and read back from the screen while it plays (the four quadrants in their colours, the bar
// somewhere else a little later), then its report and exit status are checked; an untimed run
// gives the CPU time a picture costs without waiting, against which the timed run's is held;
// a last run is closed from outside half-way, as a user closes a window.
//
//   kiv_example_host_check.exe HOST.exe
//
// Prints one "ok ..." or "FAIL ..." line per check, then "N passed, N failed".
#include "WineScreen.h"

#include <algorithm>
#include <cstdio>
#include <string>

using kivtest::Near;
using kivtest::Rgb;
using kivtest::ScreenShot;

namespace {

int passed = 0, failed = 0;

void Check(bool ok, const std::string& what, const std::string& detail = "")
{
    ++(ok ? passed : failed);
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), ok || detail.empty() ? "" : ": ",
                ok ? "" : detail.c_str());
    std::fflush(stdout);
}

// One run of the host with its standard output in a pipe.
class CHostRun {
public:
    CHostRun(const std::string& host, const std::string& arguments)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        if (!CreatePipe(&output, &write, &inherit, 0))
            return;
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::string command = "\"" + host + "\" " + arguments;
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &process))
            process.hProcess = nullptr;
        CloseHandle(write);
    }
    ~CHostRun()
    {
        if (process.hProcess != nullptr) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        if (output != nullptr)
            CloseHandle(output);
    }
    bool Started() const { return process.hProcess != nullptr; }

    // The host's visible top-level window, waiting up to `ms` for it; null if none came.
    HWND Window(DWORD ms) const
    {
        WindowSearch search{process.dwProcessId, nullptr};
        for (const DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(50)) {
            EnumWindows(TakeWindowOfProcess, reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr)
                return search.found;
        }
        return nullptr;
    }

    // The exit status once the host has ended within `ms`, -1 if it had not.
    int Wait(DWORD ms) const
    {
        DWORD code = 0;
        if (WaitForSingleObject(process.hProcess, ms) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process.hProcess, &code))
            return -1;
        return static_cast<int>(code);
    }

    // Why no window came: the host's end, or that it still runs.
    std::string Gone() const
    {
        const int status = Wait(0);
        return status < 0 ? "the host runs without one"
                          : "the host ended with status " + std::to_string(status) + ", printing: " +
                                Output();
    }

    // Everything the host wrote; call once it has ended.
    std::string Output() const
    {
        std::string text;
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        return text;
    }

private:
    struct WindowSearch {
        DWORD process;
        HWND found;
    };
    static BOOL CALLBACK TakeWindowOfProcess(HWND window, LPARAM context)
    {
        auto* search = reinterpret_cast<WindowSearch*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != search->process || !IsWindowVisible(window))
            return TRUE;
        search->found = window;
        return FALSE;
    }

    HANDLE output = nullptr;
    PROCESS_INFORMATION process{};
};

// The host's picture, 320 x 180, stretched over its window: where to look on the screen.
struct CPictureOnScreen {
    RECT window;
    int X(int pictureX) const { return window.left + pictureX * (window.right - window.left) / 320; }
    int Y(int pictureY) const { return window.top + pictureY * (window.bottom - window.top) / 180; }
};

const Rgb kQuadrants[4] = {{200, 60, 60}, {60, 180, 60}, {60, 60, 200}, {220, 220, 120}};
const Rgb kWhite{255, 255, 255};
const int kTolerance = 3; // RGB pictures reach the screen unchanged; the quadrants are flat

// The quadrant that is off at its centre, or "" when all four show their colours.
std::string QuadrantMismatch(const CPictureOnScreen& at)
{
    const ScreenShot shot(at.window);
    for (int q = 0; q < 4; ++q) {
        const Rgb seen = shot.At(at.X(q % 2 ? 240 : 80), at.Y(q / 2 ? 135 : 45));
        if (!Near(seen, kQuadrants[q], kTolerance))
            return "quadrant " + std::to_string(q) + " shows " + kivtest::Describe(seen) +
                   ", not " + kivtest::Describe(kQuadrants[q]);
    }
    return "";
}

// The screen column where the bar starts in the band above the picture's middle, -1 if none.
int BarColumn(const CPictureOnScreen& at)
{
    const ScreenShot shot(at.window);
    for (int x = at.window.left; x < at.window.right; ++x)
        if (Near(shot.At(x, at.Y(85)), kWhite, 40))
            return x;
    return -1;
}

// Polls the screen for up to `ms` until the quadrants show; the last mismatch otherwise.
std::string AwaitQuadrants(const CPictureOnScreen& at, DWORD ms)
{
    std::string mismatch = "no screen read";
    for (const DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(100))
        if ((mismatch = QuadrantMismatch(at)).empty())
            break;
    return mismatch;
}

// "showed N pictures in T ms using C ms of CPU": N and T (and C), or false when the report is
// not there. C is the CPU time of the host's showing thread, which it measures itself: Wine
// answers GetProcessTimes for the calling process only, and a process's total there is mostly
// Wine's own Direct3D thread, which spins a while after every picture it is handed.
bool ParseReport(const std::string& text, unsigned& shown, unsigned& ms,
                 unsigned* cpuMs = nullptr)
{
    const size_t at = text.find("showed ");
    unsigned cpu = 0;
    const int read = at == std::string::npos
                         ? 0
                         : std::sscanf(text.c_str() + at, "showed %u pictures in %u ms using %u ms",
                                       &shown, &ms, &cpu);
    if (cpuMs != nullptr)
        *cpuMs = cpu;
    return read == 3;
}

const unsigned kCount = 100; // 4 s at 25 a second

// Plays kCount pictures, timed; the CPU time a picture cost, in ms (-1 when not known).
double PlaysToTheEnd(const std::string& host)
{
    const unsigned count = kCount;
    CHostRun run(host, std::to_string(count));
    Check(run.Started(), "the host starts");
    HWND window = run.Window(20000);
    Check(window != nullptr, "the host shows a window", run.Gone());
    if (window == nullptr)
        return -1;
    CPictureOnScreen at{};
    GetWindowRect(window, &at.window);
    const std::string mismatch = AwaitQuadrants(at, 3000);
    Check(mismatch.empty(), "the window shows the picture's four quadrants", mismatch);
    const int before = BarColumn(at);
    Sleep(400); // ten pictures on
    const int after = BarColumn(at);
    Check(before >= 0 && after >= 0 && before != after, "the bar moves from picture to picture",
          "bar at column " + std::to_string(before) + ", then " + std::to_string(after));

    const int status = run.Wait(30000);
    const std::string output = run.Output();
    Check(status == 0, "the host ends with status 0", "status " + std::to_string(status));
    unsigned shown = 0, ms = 0, cpuMs = 0;
    const bool reported = ParseReport(output, shown, ms, &cpuMs);
    Check(reported && shown == count, "it reports all " + std::to_string(count) + " pictures",
          "it printed: " + output);
    // The last picture is due at (count - 1) * 40 ms and shown at most 1 ms before.
    Check(reported && ms + 1 >= (count - 1) * 40, "no picture came before its time",
          std::to_string(shown) + " pictures in " + std::to_string(ms) + " ms");
    return status == 0 && reported && shown == count ? double(cpuMs) / count : -1;
}

// The host sleeps until each picture is nearly due, so a timed picture costs about the CPU an
// untimed one does, not the whole frame interval InputData's polling wait would take. The margin
// beyond 1.5 times allows for the millisecond or two InputData still polls, and for a loaded
// machine; polling a whole frame interval is ten times past it.
void TimedCostsAboutTheCpuOfUntimed(const std::string& host, double timedMs)
{
    CHostRun run(host, std::to_string(kCount) + " --untimed");
    const int status = run.Wait(30000);
    const std::string output = run.Output();
    unsigned shown = 0, ms = 0, cpuMs = 0;
    const bool reported = ParseReport(output, shown, ms, &cpuMs);
    Check(status == 0 && reported && shown == kCount,
          "an untimed run shows all " + std::to_string(kCount) + " pictures",
          "status " + std::to_string(status) + ", printed: " + output);
    if (status != 0 || !reported || shown != kCount || timedMs < 0)
        return;
    const double untimedMs = double(cpuMs) / kCount;
    const double marginMs = 3;
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  "timed %.2f ms of CPU a picture, untimed %.2f ms (%.2fx; untimed took %u ms)",
                  timedMs, untimedMs, untimedMs > 0 ? timedMs / untimedMs : 0.0, ms);
    Check(timedMs <= std::max(1.5 * untimedMs, untimedMs + marginMs),
          std::string("a timed picture costs about the CPU of an untimed one: ") + figures);
}

void EndsWhenTheWindowCloses(const std::string& host)
{
    CHostRun run(host, "1000"); // 40 s unless closed
    HWND window = run.Window(20000);
    Check(window != nullptr, "a second run shows its window", run.Gone());
    if (window == nullptr)
        return;
    CPictureOnScreen at{};
    GetWindowRect(window, &at.window);
    AwaitQuadrants(at, 3000);
    PostMessageW(window, WM_CLOSE, 0, 0);
    const int status = run.Wait(10000);
    const std::string output = run.Output();
    unsigned shown = 0, ms = 0;
    Check(status == 0 && ParseReport(output, shown, ms) && shown > 0 && shown < 1000,
          "closing the window ends it with status 0, reporting the pictures so far",
          "status " + std::to_string(status) + ", printed: " + output);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiv_example_host_check.exe HOST.exe\n");
        return 2;
    }
    const double timedMs = PlaysToTheEnd(argv[1]);
    TimedCostsAboutTheCpuOfUntimed(argv[1], timedMs);
    EndsWhenTheWindowCloses(argv[1]);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
