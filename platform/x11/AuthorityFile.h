// SPDX-License-Identifier: MIT
// The X authority file, read by the layer itself: the credentials a connection presents are
// those libxcb would find for the display on its own, so that connecting needs neither libXau
// (whose answers live in static buffers that a host's own connects on other threads write at
// the same time) nor a process-wide lock.
//
// What callers may rely on:
// - The file is the one libxcb reads: XAUTHORITY when set (even empty), else
//   $HOME/.Xauthority; with neither set there is none. No other file or variable is read.
// - Of its records, the first MIT-MAGIC-COOKIE-1 one for the server's address and display
//   number applies. The address is the local host's name for a display on a local socket
//   (no host, "unix", or a socket's path) and for one on the loopback address; the server's
//   Internet address otherwise. A record of the
//   wild family matches any address, one with an empty number any display.
// - A missing, unreadable or short file, or a record cut off, ends the search with what was
//   found before it; nothing found is no credentials, with which a server that wants some
//   refuses the connection.
// - Nothing here keeps state between calls, takes a lock, throws or writes anything.
#ifndef KIVPLAT_X11_AUTHORITY_FILE_H
#define KIVPLAT_X11_AUTHORITY_FILE_H

#include <cstdint>
#include <string>

namespace kivplat {

// Address families of the file's records: the X protocol's, and two of the file's own.
enum : std::uint16_t {
    kAuthorityInternet = 0,
    kAuthorityInternet6 = 6,
    kAuthorityLocal = 256,
    kAuthorityWild = 65535,
};

// A server as the file's records name it.
struct CAuthorityPeer {
    std::uint16_t family = kAuthorityLocal;
    std::string address; // the host name for kAuthorityLocal, the address's bytes otherwise
};

inline constexpr char kMitMagicCookie[] = "MIT-MAGIC-COOKIE-1";

// The file's name from the environment as it is now; false when there is none.
bool AuthorityFileName(std::string* name);

// The cookie of the record of `contents` (a whole authority file) that applies to `peer` with
// display `number` (decimal, as in the display name); false when none applies.
bool PickCookie(const std::string& contents, const CAuthorityPeer& peer,
                const std::string& number, std::string* cookie);

// The server that `host` (the host part of a display name, as xcb_parse_display gives it)
// names, for the file's records; false when its address cannot be found.
bool PeerOfHost(const std::string& host, CAuthorityPeer* peer);

// The cookie that applies to the display `displayName` (null: DISPLAY) from the authority
// file; false when there is none, or when the name or the file cannot be read.
bool LookUpCookie(const char* displayName, std::string* cookie);

} // namespace kivplat

#endif
