// SPDX-License-Identifier: MIT
#include "CookieXvfb.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace kivtest {

const char kCookieName[] = "MIT-MAGIC-COOKIE-1";

namespace {

std::string Counted(const std::string& field) {
    std::string out;
    out.push_back(char(field.size() >> 8));
    out.push_back(char(field.size() & 0xFF));
    return out + field;
}

} // namespace

std::string AuthorityRecord(std::uint16_t family, const std::string& address,
                            const std::string& number, const std::string& name,
                            const std::string& data) {
    std::string record;
    record.push_back(char(family >> 8));
    record.push_back(char(family & 0xFF));
    return record + Counted(address) + Counted(number) + Counted(name) + Counted(data);
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

CCookieXvfb::CCookieXvfb(bool tcp) {
    char made[] = "/tmp/kivtest-cookie-XXXXXX";
    if (!mkdtemp(made))
        return;
    directory = made;
    std::random_device random;
    for (int i = 0; i < 16; ++i)
        cookie.push_back(char(random() & 0xFF));
    // The server takes every cookie of its file, whatever address the record names.
    const std::string serverFile =
        WriteFile("server", AuthorityRecord(kFamilyLocal, HostName(), "0", kCookieName, cookie));
    if (serverFile.empty())
        return;
    std::vector<std::string> options{"-auth", serverFile};
    if (tcp)
        options.insert(options.end(), {"-listen", "tcp"});
    // Servers that choose their own number take the lowest free one, and tests that kill a
    // server and start it again on its number leave that number free for a moment: a cookie
    // server landing there would refuse the other test's reconnecting renderers. So these
    // servers take numbers far above the ones chosen for themselves.
    const int first = 700 + int(getpid() % 100) * 3;
    for (int number = first; number < first + 12; ++number) {
        server = std::make_unique<CPrivateXvfb>(number, 640, 480, 24, options);
        if (server->Started())
            return;
    }
}

CCookieXvfb::~CCookieXvfb() {
    server.reset();
    for (const std::string& file : files)
        unlink(file.c_str());
    if (!directory.empty())
        rmdir(directory.c_str());
}

std::string CCookieXvfb::LocalName() const { return ":" + std::to_string(Number()); }

std::string CCookieXvfb::TcpName() const { return "127.0.0.1:" + std::to_string(Number()); }

std::string CCookieXvfb::WriteFile(const std::string& name, const std::string& contents) {
    if (directory.empty())
        return std::string();
    const std::string path = directory + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return std::string();
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    if (std::fclose(file) != 0 || !written)
        return std::string();
    files.push_back(path);
    return path;
}

std::string CCookieXvfb::ClientFile() {
    return WriteFile("client", AuthorityRecord(kFamilyLocal, HostName(),
                                               std::to_string(Number()), kCookieName, cookie));
}

CCookieTcpDisplay::CCookieTcpDisplay() : server(true) {
    if (!server.Started())
        return;
    display.emplace(server.TcpName());
    clientFile = server.ClientFile();
    if (clientFile.empty())
        return;
    if (const char* old = std::getenv("XAUTHORITY"))
        previousXauthority = old;
    setenv("XAUTHORITY", clientFile.c_str(), 1);
}

CCookieTcpDisplay::~CCookieTcpDisplay() {
    if (clientFile.empty())
        return;
    if (previousXauthority)
        setenv("XAUTHORITY", previousXauthority->c_str(), 1);
    else
        unsetenv("XAUTHORITY");
}

} // namespace kivtest
