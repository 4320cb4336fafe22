// SPDX-License-Identifier: MIT
// No shared-memory segment outlives a host, however it ends: hosts killed with SIGKILL at
// random moments while they show pictures (renderers made and deleted all the time, so that
// images are being made too) leave no segment that the system would keep, and once the server
// has seen them go, none at all. On a display over TCP, where no segment could be attached,
// the hosts make none.
#include "CookieXvfb.h"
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

struct CKillRounds {
    std::set<pid_t> hosts;
    int kept = 0;       // segments of killed hosts not marked for removal
    int made = 0;       // segments of killed hosts at all
    int selfEnded = 0;  // hosts that ended before they were killed
    std::string first;  // the first of either
};

// Starts hosts on DISPLAY and kills each after a random moment of streaming.
CKillRounds KillHosts() {
    std::mt19937 random(20261225);
    CKillRounds rounds;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t host = StartHost();
        if (host <= 0) {
            if (rounds.selfEnded++ == 0)
                rounds.first = "round " + std::to_string(round) + ": no picture shown";
            continue;
        }
        rounds.hosts.insert(host);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(host, SIGKILL);
        int status = 0;
        waitpid(host, &status, 0);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed && rounds.selfEnded++ == 0)
            rounds.first = "round " + std::to_string(round) + ": host ended with status " +
                           std::to_string(WEXITSTATUS(status));
        // The server may still have a segment attached until it notices the host went, but
        // one not marked for removal would stay after that, for good.
        for (const CSegment& s : Segments()) {
            if (s.creator != host)
                continue;
            ++rounds.made;
            if (!(s.mode & kMarkedForRemoval) && rounds.kept++ == 0 && rounds.first.empty())
                rounds.first = "round " + std::to_string(round) + ": segment " + std::to_string(s.id);
        }
    }
    return rounds;
}

// Once the server has dropped the killed hosts, their segments are gone.
int SegmentsLeft(const std::set<pid_t>& hosts) {
    int left = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
        left = 0;
        for (const CSegment& s : Segments())
            left += hosts.count(s.creator) ? 1 : 0;
        if (left == 0 || std::chrono::steady_clock::now() > until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return left;
}

TEST(CSegmentLifetimeTest, HostsKilledMidStreamLeaveNoSegment)
{
    if (!kivtest::EnsureDisplay())
        KIVTEST_SKIP_OR_FAIL("no X display can be opened");
    const CKillRounds rounds = KillHosts();
    EXPECT_EQ(0, rounds.selfEnded) << rounds.first;
    EXPECT_EQ(0, rounds.kept) << "segments of killed hosts not marked for removal; first "
                              << rounds.first;
    EXPECT_EQ(0, SegmentsLeft(rounds.hosts)) << "segments of killed hosts still there";
}

// Over TCP the server could not attach a segment: the hosts make none at all (one that tried
// would end itself, see the streaming host), so none is ever there to be left.
TEST(CSegmentLifetimeTest, HostsOfATcpDisplayMakeNoSegment)
{
    const kivtest::CCookieTcpDisplay server;
    if (!server.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    ASSERT_FALSE(server.ClientFile().empty());
    setenv("KIVTEST_NO_SEGMENTS", "1", 1);
    const CKillRounds rounds = KillHosts();
    unsetenv("KIVTEST_NO_SEGMENTS");
    EXPECT_EQ(0, rounds.selfEnded) << rounds.first;
    EXPECT_EQ(0, rounds.made) << "segments of hosts on a TCP display; first " << rounds.first;
    EXPECT_EQ(0, SegmentsLeft(rounds.hosts)) << "segments of killed hosts still there";
}

} // namespace
