// SPDX-License-Identifier: MIT
// fork() in a host that is showing pictures on another thread: a child that exits, one that
// calls exec, one that deletes the renderer it inherited and one that makes a renderer of its
// own on its own window all end well, and the parent's renderer goes on showing pictures on
// the connection it had (it never has to restore, which it would once its socket was shut).
// Its own program: the children start threads after a fork of a process with threads, which
// ThreadSanitizer must be told to allow.
#include "RenderFixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// A child's leak check at exit cannot see the parent's threads, and would report what they had
// in hand at the fork: the parent checks its own leaks at the end of the test instead.
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }
#endif

namespace {

constexpr int kWidth = 160, kHeight = 120;
const Rgb kParentColour{200, 40, 40};
const Rgb kChildColour{40, 60, 200};

enum class CChildDoes { kExit, kExec, kDeleteInherited, kOwnRenderer };

const struct {
    CChildDoes does;
    const char* name;
} kChildren[] = {
    {CChildDoes::kExit, "exits"},
    {CChildDoes::kExec, "calls exec"},
    {CChildDoes::kDeleteInherited, "deletes the inherited renderer"},
    {CChildDoes::kOwnRenderer, "makes its own renderer"},
};

// The child's part; its exit status says what failed (0: nothing).
int RunChild(CChildDoes does, std::unique_ptr<CRender>& inherited)
{
    switch (does) {
    case CChildDoes::kExit:
        std::exit(0);
    case CChildDoes::kExec:
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        return 10;
    case CChildDoes::kDeleteInherited:
        inherited->UnInit();
        inherited.reset();
        return 0;
    case CChildDoes::kOwnRenderer: {
        // Big enough to be shared out among lanes, which the child must start for itself.
        constexpr int kOwnWidth = 320, kOwnHeight = 240;
        XTestWindow window(300, 10, kOwnWidth, kOwnHeight);
        if (!window.Valid())
            return 20;
        CRender render;
        if (render.Init(window.Handle(), kOwnWidth, kOwnHeight, PIXFMT_I420) != 0)
            return 21;
        const std::vector<unsigned char> picture =
            SolidPicture(PIXFMT_I420, kOwnWidth, kOwnHeight, kChildColour);
        for (int i = 0; i < 3; ++i)
            if (render.InputData(picture.data(), unsigned(picture.size()), nullptr) != 0)
                return 22;
        const kivtest::CRgb shown = window.PixelAt(kOwnWidth / 2, kOwnHeight / 2);
        if (!kivtest::Near(shown, kChildColour.r, kChildColour.g, kChildColour.b, 12))
            return 23;
        render.UnInit();
        return 0;
    }
    }
    return 30;
}

// The child's exit status, or -1 when it had not ended within `patience` (it is killed then).
int WaitForChild(pid_t child, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class ForkTest : public RenderTest {};

TEST_F(ForkTest, ChildrenOfAShowingHostEndWellAndTheParentGoesOnShowing)
{
    XTestWindow window(10, 10, kWidth, kHeight);
    ASSERT_TRUE(window.Valid());
    auto render = std::make_unique<CRender>();
    ASSERT_EQ(render->Init(window.Handle(), kWidth, kHeight, PIXFMT_I420), 0);
    const std::vector<unsigned char> picture =
        SolidPicture(PIXFMT_I420, kWidth, kHeight, kParentColour);

    std::atomic<bool> stop{false};
    std::atomic<int> shown{0}, failed{0};
    std::thread showing([&] {
        while (!stop.load()) {
            if (render->InputData(picture.data(), unsigned(picture.size()), nullptr) == 0)
                ++shown;
            else
                ++failed;
        }
    });
    // Wait until pictures flow, so that forks land amid blits on the lanes.
    while (shown.load() < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& child : kChildren) {
            const int before = shown.load();
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                _exit(RunChild(child.does, render));
            EXPECT_EQ(WaitForChild(pid, std::chrono::seconds(20)), 0)
                << "the child that " << child.name << ", round " << round
                << " (-1: hung; above 128: killed by signal status - 128)";
            // The parent's thread goes on meanwhile.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (shown.load() < before + 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GE(shown.load(), before + 2) << "after the child that " << child.name;
        }
    }
    stop = true;
    showing.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(CountCalls("Restore"), 0) << "the parent's connection was never lost";
    ASSERT_EQ(render->InputData(picture.data(), unsigned(picture.size()), nullptr), 0);
    EXPECT_TRUE(ScreenShows(10 + kWidth / 2, 10 + kHeight / 2, kParentColour, 12));
    render->UnInit();
    render.reset();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "the parent leaked";
#endif
}

} // namespace
