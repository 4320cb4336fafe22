// SPDX-License-Identifier: MIT
// X authority files made by hand, and a private Xvfb that admits only the clients that present
// its cookie: for tests of the credentials a connection presents and of displays over TCP.
//
// - AuthorityRecord gives one record in the file's format (family, then address, number, name
//   and data, each counted by two bytes, big-endian); a file is records end to end.
// - CCookieXvfb writes a fresh random cookie into a private directory, starts the server with
//   it (and, when asked, listening on TCP, where tests reach it at 127.0.0.1 only: the server
//   has no way to listen on one address, and the cookie keeps everyone else out), and removes
//   the directory and its files when it goes.
// - CCookieTcpDisplay is such a server on TCP that the process uses while it lives: DISPLAY at
//   its TCP name and XAUTHORITY at a client file for it, both put back as they were when it
//   goes (the server stops after them).
#ifndef KIVTEST_COOKIE_XVFB_H
#define KIVTEST_COOKIE_XVFB_H

#include "X11TestWindow.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivtest {

constexpr std::uint16_t kFamilyInternet = 0;
constexpr std::uint16_t kFamilyLocal = 256;
constexpr std::uint16_t kFamilyWild = 65535;
extern const char kCookieName[]; // "MIT-MAGIC-COOKIE-1"

std::string AuthorityRecord(std::uint16_t family, const std::string& address,
                            const std::string& number, const std::string& name,
                            const std::string& data);
// This machine's name, as local records carry it.
std::string HostName();

class CCookieXvfb {
public:
    explicit CCookieXvfb(bool tcp);
    ~CCookieXvfb();
    CCookieXvfb(const CCookieXvfb&) = delete;
    CCookieXvfb& operator=(const CCookieXvfb&) = delete;

    bool Started() const { return server && server->Started(); }
    int Number() const { return server ? server->Number() : -1; }
    // ":N", and "127.0.0.1:N" for its TCP port.
    std::string LocalName() const;
    std::string TcpName() const;
    const std::string& Cookie() const { return cookie; }
    // Writes `contents` as a file `name` of the private directory and gives its path (empty if
    // it could not be written).
    std::string WriteFile(const std::string& name, const std::string& contents);
    // A file with the one record a client needs: this machine's name, the display's number.
    std::string ClientFile();

private:
    std::string directory;
    std::string cookie;
    std::vector<std::string> files;
    std::unique_ptr<CPrivateXvfb> server;
};

class CCookieTcpDisplay {
public:
    CCookieTcpDisplay();
    ~CCookieTcpDisplay();
    CCookieTcpDisplay(const CCookieTcpDisplay&) = delete;
    CCookieTcpDisplay& operator=(const CCookieTcpDisplay&) = delete;

    bool Started() const { return server.Started(); }
    // The file XAUTHORITY names; empty (and XAUTHORITY as it was) when the server did not
    // start or the file could not be written.
    const std::string& ClientFile() const { return clientFile; }

private:
    CCookieXvfb server;
    std::optional<CDisplayOverride> display;
    std::string clientFile;
    std::optional<std::string> previousXauthority;
};

} // namespace kivtest

#endif
