// SPDX-License-Identifier: MIT
// The credentials a connection presents: the record the layer picks from hand-made authority
// files, and, against servers that admit only their own cookie, that the connection made with
// it is admitted exactly when libxcb's own connect is.
#include "AuthorityFile.h"
#include "CookieXvfb.h"
#include "XcbDisplay.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace kivtest;

namespace {

// Sets or unsets an environment variable while it lives.
class CEnvironment {
public:
    CEnvironment(const char* name, const char* value) : name(name) {
        if (const char* old = std::getenv(name))
            previous = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CEnvironment() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

const std::string kCookieA = "cookie-A-0123456";
const std::string kCookieB = "cookie-B-6543210";

std::string Local(const std::string& number, const std::string& cookie) {
    return AuthorityRecord(kFamilyLocal, HostName(), number, kCookieName, cookie);
}

enum class CWhere {
    kXauthority,      // XAUTHORITY names the file
    kHome,            // XAUTHORITY unset, the file is HOME/.Xauthority
    kMissing,         // XAUTHORITY names a file that is not there
    kNeither,         // neither variable set (a file in HOME exists but is not looked for)
    kEmptyXauthority, // XAUTHORITY set and empty, the file in HOME
};

struct CPickCase {
    const char* what;
    std::string contents;
    const char* display;
    CWhere where;
    std::optional<std::string> expected;
};

TEST(CConnectionAuthorityTest, PicksTheRecordLibxcbWouldPick) {
    const std::string host = HostName();
    ASSERT_FALSE(host.empty());
    const std::string full = Local("5", kCookieA);
    const std::string elsewhere = AuthorityRecord(kFamilyInternet, std::string("\x0a\x01\x02\x03", 4),
                                                  "5", kCookieName, kCookieB);
    const std::vector<CPickCase> cases = {
        {"matching local record", full, ":5", CWhere::kXauthority, kCookieA},
        {"screen number is not the display's", full, ":5.1", CWhere::kXauthority, kCookieA},
        {"'unix' host", full, "unix:5", CWhere::kXauthority, kCookieA},
        {"loopback TCP is the local host", full, "127.0.0.1:5", CWhere::kXauthority, kCookieA},
        {"IPv6 loopback in brackets", full, "[::1]:5", CWhere::kXauthority, kCookieA},
        {"'tcp/' protocol prefix", full, "tcp/127.0.0.1:5", CWhere::kXauthority, kCookieA},
        {"other display only", Local("6", kCookieA), ":5", CWhere::kXauthority, std::nullopt},
        {"display 50 is not 5", Local("50", kCookieA), ":5", CWhere::kXauthority, std::nullopt},
        {"first match wins", Local("6", kCookieB) + full + Local("5", kCookieB), ":5",
         CWhere::kXauthority, kCookieA},
        {"another host's local record",
         AuthorityRecord(kFamilyLocal, host + "x", "5", kCookieName, kCookieB), ":5",
         CWhere::kXauthority, std::nullopt},
        {"wild family matches any address",
         AuthorityRecord(kFamilyWild, "", "5", kCookieName, kCookieA), ":5", CWhere::kXauthority,
         kCookieA},
        {"wild family, other display",
         AuthorityRecord(kFamilyWild, "", "6", kCookieName, kCookieA), ":5", CWhere::kXauthority,
         std::nullopt},
        {"empty number matches any display", Local("", kCookieA), ":7", CWhere::kXauthority,
         kCookieA},
        {"other protocol skipped",
         AuthorityRecord(kFamilyLocal, host, "5", "XDM-AUTHORIZATION-1", kCookieB) + full, ":5",
         CWhere::kXauthority, kCookieA},
        {"Internet record for its address", elsewhere, "10.1.2.3:5", CWhere::kXauthority,
         kCookieB},
        {"Internet record is not the local host", elsewhere, ":5", CWhere::kXauthority,
         std::nullopt},
        {"Internet record for loopback is not used",
         AuthorityRecord(kFamilyInternet, std::string("\x7f\x00\x00\x01", 4), "5", kCookieName,
                         kCookieB),
         "127.0.0.1:5", CWhere::kXauthority, std::nullopt},
        {"truncated in the matching record", full.substr(0, full.size() - 1), ":5",
         CWhere::kXauthority, std::nullopt},
        {"truncated after the matching record", full + Local("5", kCookieB).substr(0, 7), ":5",
         CWhere::kXauthority, kCookieA},
        {"empty file", "", ":5", CWhere::kXauthority, std::nullopt},
        {"missing file", full, ":5", CWhere::kMissing, std::nullopt},
        {"XAUTHORITY unset: HOME's file", full, ":5", CWhere::kHome, kCookieA},
        {"neither variable set", full, ":5", CWhere::kNeither, std::nullopt},
        {"XAUTHORITY empty: not HOME's file", full, ":5", CWhere::kEmptyXauthority,
         std::nullopt},
        {"display name unreadable", full, "nonsense", CWhere::kXauthority, std::nullopt},
    };
    for (const CPickCase& c : cases) {
        SCOPED_TRACE(c.what);
        char made[] = "/tmp/kivtest-authority-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        const std::string directory = made;
        const std::string named = directory + "/named";
        const std::string inHome = directory + "/.Xauthority";
        const std::string written = c.where == CWhere::kXauthority ? named : inHome;
        if (c.where != CWhere::kMissing) {
            FILE* file = std::fopen(written.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(c.contents.data(), 1, c.contents.size(), file), c.contents.size());
            std::fclose(file);
        }
        const char* xauthority = nullptr;
        if (c.where == CWhere::kXauthority || c.where == CWhere::kMissing)
            xauthority = named.c_str();
        else if (c.where == CWhere::kEmptyXauthority)
            xauthority = "";
        CEnvironment setXauthority("XAUTHORITY", xauthority);
        CEnvironment setHome("HOME", c.where == CWhere::kNeither ? nullptr : directory.c_str());

        std::string cookie;
        const bool found = kivplat::LookUpCookie(c.display, &cookie);
        EXPECT_EQ(found, c.expected.has_value());
        if (found && c.expected) {
            EXPECT_EQ(cookie, *c.expected);
        }
        unlink(written.c_str());
        rmdir(directory.c_str());
    }
}

// The server each form of a display name's host stands for, as the file's records name it: the
// local host by its name for a local socket or a loopback address, else the address's bytes.
TEST(CConnectionAuthorityTest, HostFormsNameTheServerLibxcbWouldReach) {
    struct CHostCase {
        const char* host;
        std::uint16_t family;
        std::string address;
    };
    const std::string local = HostName();
    const std::vector<CHostCase> cases = {
        {"", kFamilyLocal, local},
        {"unix", kFamilyLocal, local},
        {"/tmp/.X11-unix/X5", kFamilyLocal, local},
        {"127.0.0.1", kFamilyLocal, local},
        {"[::1]", kFamilyLocal, local},
        {"[::ffff:127.0.0.1]", kFamilyLocal, local},
        {"10.1.2.3", kFamilyInternet, std::string("\x0a\x01\x02\x03", 4)},
        {"[::ffff:10.1.2.3]", kFamilyInternet, std::string("\x0a\x01\x02\x03", 4)},
        {"[2001:db8::7]", kivplat::kAuthorityInternet6,
         std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16)},
    };
    for (const CHostCase& c : cases) {
        SCOPED_TRACE(c.host);
        kivplat::CAuthorityPeer peer;
        ASSERT_TRUE(kivplat::PeerOfHost(c.host, &peer));
        EXPECT_EQ(peer.family, c.family);
        EXPECT_EQ(peer.address, c.address);
    }
}

// Whether plain xcb_connect, which asks libXau, is admitted with the file as it is now.
bool LibxcbAdmitted(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool admitted = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return admitted;
}

TEST(CConnectionCookieTest, ServerAdmitsTheLayerExactlyWhenItAdmitsLibxcb) {
    CCookieXvfb server(true);
    if (!server.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    const std::string number = std::to_string(server.Number());
    const std::string other = std::to_string(server.Number() + 1);
    std::string wrong = server.Cookie();
    wrong[0] = char(wrong[0] ^ 1);
    struct CFileCase {
        const char* what;
        std::string contents;
        bool admitted;
    };
    const std::vector<CFileCase> cases = {
        {"its cookie", Local(other, wrong) + Local(number, server.Cookie()), true},
        {"its cookie for any display", Local("", server.Cookie()), true},
        {"its cookie, wild family",
         AuthorityRecord(kFamilyWild, "", number, kCookieName, server.Cookie()), true},
        {"a wrong cookie", Local(number, wrong), false},
        {"its cookie for another display only", Local(other, server.Cookie()), false},
        {"its cookie cut short", Local(number, server.Cookie()).substr(0, 30), false},
        {"no record", "", false},
    };
    for (const std::string& display : {server.LocalName(), server.TcpName()}) {
        for (const CFileCase& c : cases) {
            SCOPED_TRACE(display + ": " + c.what);
            const std::string file = server.WriteFile("client", c.contents);
            ASSERT_FALSE(file.empty());
            CEnvironment setXauthority("XAUTHORITY", file.c_str());
            kivplat::CXcbDisplay connection;
            EXPECT_EQ(connection.Open(display.c_str(), false), c.admitted);
            EXPECT_EQ(LibxcbAdmitted(display), c.admitted);
        }
    }
}

TEST(CConnectionCookieTest, SharedMemoryIsOfferedOnTheLocalSocketOnly) {
    CCookieXvfb server(true);
    if (!server.Started())
        KIVTEST_SKIP_OR_FAIL("Xvfb could not be started");
    CEnvironment setXauthority("XAUTHORITY", server.ClientFile().c_str());
    struct CTransportCase {
        std::string display;
        bool usable;
    };
    for (const CTransportCase& c : std::vector<CTransportCase>{{server.LocalName(), true},
                                                              {server.TcpName(), false}}) {
        SCOPED_TRACE(c.display);
        kivplat::CXcbDisplay connection;
        ASSERT_TRUE(connection.Open(c.display.c_str(), false));
        EXPECT_EQ(connection.SharedMemoryUsable(), c.usable);
        EXPECT_EQ(connection.HasShmFd(), c.usable);
        if (!c.usable)
            continue;
        // A refusal lasts as long as the connection, and no longer.
        connection.NoteSharedMemoryRefused();
        EXPECT_FALSE(connection.SharedMemoryUsable());
        EXPECT_FALSE(connection.HasShmFd());
        ASSERT_TRUE(connection.Reconnect());
        EXPECT_TRUE(connection.SharedMemoryUsable());
    }
}

} // namespace
