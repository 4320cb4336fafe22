// SPDX-License-Identifier: MIT
// No shared-memory segment outlives a host, however it ends: hosts killed with SIGKILL at
// random moments while they show pictures (renderers made and deleted all the time, so that
// images are being made too) leave no segment that the system would keep, and once the server
// has seen them go, none at all.
#include "X11TestWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kRounds = 100;
constexpr int kMarkedForRemoval = 01000; // in a segment's mode, as the system lists it

struct CSegment {
    int id;
    int mode;
    pid_t creator;
};

std::vector<CSegment> Segments()
{
    std::vector<CSegment> segments;
    std::ifstream list("/proc/sysvipc/shm");
    std::string line;
    std::getline(list, line); // the header
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        long key = 0, size = 0;
        CSegment s{};
        std::string mode;
        fields >> key >> s.id >> mode >> size >> s.creator;
        s.mode = int(std::stol(mode, nullptr, 8));
        segments.push_back(s);
    }
    return segments;
}

// Starts the streaming host and returns once it has shown a picture; -1 if it could not.
pid_t StartHost()
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char path[] = KIVTEST_STREAMING_HOST;
    char* argv[] = {path, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char started = 0;
    if (pid > 0 && read(out[0], &started, 1) != 1) {
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(out[0]);
    return pid;
}

TEST(CSegmentLifetimeTest, HostsKilledMidStreamLeaveNoSegment)
{
    if (!kivtest::EnsureDisplay())
        KIVTEST_SKIP_OR_FAIL("no X display can be opened");
    std::mt19937 random(20261225);
    std::set<pid_t> hosts;
    int kept = 0;
    std::string first;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t host = StartHost();
        ASSERT_GT(host, 0) << "the streaming host did not show a picture (round " << round << ")";
        hosts.insert(host);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(host, SIGKILL);
        waitpid(host, nullptr, 0);
        // The server may still have a segment attached until it notices the host went, but
        // one not marked for removal would stay after that, for good.
        for (const CSegment& s : Segments())
            if (s.creator == host && !(s.mode & kMarkedForRemoval) && kept++ == 0)
                first = "round " + std::to_string(round) + ": segment " + std::to_string(s.id);
    }
    EXPECT_EQ(0, kept) << "segments of killed hosts not marked for removal; first " << first;

    // Once the server has dropped the killed hosts, their segments are gone.
    int left = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
        left = 0;
        for (const CSegment& s : Segments())
            left += hosts.count(s.creator) ? 1 : 0;
        if (left == 0 || std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(0, left) << "segments of killed hosts still there";
}

} // namespace
