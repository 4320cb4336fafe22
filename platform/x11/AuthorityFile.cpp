// SPDX-License-Identifier: MIT
#include "AuthorityFile.h"

#include <xcb/xcb.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

namespace kivplat {

namespace {

// Far more than any authority file holds; what lies beyond it is not read, so that a name
// pointing at an endless file (a device, say) cannot keep a connect reading for ever.
constexpr std::size_t kLongestFile = std::size_t(4) << 20;

bool ReadWholeFile(const std::string& name, std::string* contents) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    contents->clear();
    char buffer[4096];
    bool ok = true;
    while (contents->size() < kLongestFile) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        contents->append(buffer, std::size_t(got));
    }
    close(fd);
    return ok;
}

// The records of a file, one at a time; a record cut off ends them.
class CRecordReader {
public:
    explicit CRecordReader(const std::string& contents) : contents(contents) {}

    struct CRecord {
        std::uint16_t family = 0;
        std::string address;
        std::string number;
        std::string name;
        std::string data;
    };

    bool Next(CRecord* record) {
        return Short(&record->family) && Counted(&record->address) && Counted(&record->number) &&
               Counted(&record->name) && Counted(&record->data);
    }

private:
    bool Short(std::uint16_t* value) {
        if (contents.size() - at < 2)
            return false;
        *value = std::uint16_t((std::uint8_t(contents[at]) << 8) | std::uint8_t(contents[at + 1]));
        at += 2;
        return true;
    }
    bool Counted(std::string* field) {
        std::uint16_t length = 0;
        if (!Short(&length) || contents.size() - at < length)
            return false;
        field->assign(contents, at, length);
        at += length;
        return true;
    }

    const std::string& contents;
    std::size_t at = 0;
};

bool LocalPeer(CAuthorityPeer* peer) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return false;
    peer->family = kAuthorityLocal;
    peer->address = name;
    return true;
}

// An Internet address of the server: the loopback address counts as the local host, as the
// server's own records for it are made under the host's name.
bool PeerOfAddress(const sockaddr* address, CAuthorityPeer* peer) {
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            bytes = v6.s6_addr + 12;
            length = 4;
        } else if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return LocalPeer(peer);
        } else {
            peer->family = kAuthorityInternet6;
            peer->address.assign(reinterpret_cast<const char*>(v6.s6_addr), 16);
            return true;
        }
    } else if (address->sa_family == AF_INET) {
        bytes = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        length = 4;
    } else {
        return false;
    }
    const unsigned char loopback[4] = {127, 0, 0, 1};
    if (std::memcmp(bytes, loopback, length) == 0)
        return LocalPeer(peer);
    peer->family = kAuthorityInternet;
    peer->address.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

} // namespace

bool AuthorityFileName(std::string* name) {
    if (const char* file = std::getenv("XAUTHORITY")) {
        name->assign(file);
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home)
        return false;
    name->assign(home);
    if (name->empty() || name->back() != '/')
        name->push_back('/');
    name->append(".Xauthority");
    return true;
}

bool PickCookie(const std::string& contents, const CAuthorityPeer& peer,
                const std::string& number, std::string* cookie) {
    CRecordReader reader(contents);
    CRecordReader::CRecord record;
    while (reader.Next(&record)) {
        const bool address = record.family == kAuthorityWild ||
                             (record.family == peer.family && record.address == peer.address);
        const bool display = record.number.empty() || record.number == number;
        if (address && display && record.name == kMitMagicCookie) {
            *cookie = std::move(record.data);
            return true;
        }
    }
    return false;
}

bool PeerOfHost(const std::string& host, CAuthorityPeer* peer) {
    // No host, "unix", or the path of a socket (which newer libxcb releases give as the host of
    // a display name that is such a path): the server's local socket.
    if (host.empty() || host == "unix" || host.front() == '/')
        return LocalPeer(peer);
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(bare.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    // The first address is the one a connection is made to, unless it refuses.
    const bool known = PeerOfAddress(found->ai_addr, peer);
    freeaddrinfo(found);
    return known;
}

bool LookUpCookie(const char* displayName, std::string* cookie) {
    const char* name = displayName ? displayName : std::getenv("DISPLAY");
    if (!name)
        return false;
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (!xcb_parse_display(name, &host, &number, &screen))
        return false;
    try {
        const std::string hostName(host);
        std::free(host);
        host = nullptr;
        CAuthorityPeer peer;
        std::string file;
        std::string contents;
        return PeerOfHost(hostName, &peer) && AuthorityFileName(&file) &&
               ReadWholeFile(file, &contents) &&
               PickCookie(contents, peer, std::to_string(number), cookie);
    } catch (const std::bad_alloc&) {
        std::free(host);
        return false;
    }
}

} // namespace kivplat
