// SPDX-License-Identifier: MIT
// One xcb display connection and what the layer needs to know about its server, plus the guard
// that keeps a dead server from killing the host with SIGPIPE.
//
// What callers may rely on:
// - Every function here turns a refused request, a missing window or a broken connection into
//   a false/empty result; none blocks longer than one round trip to a live server.
// - A CXcbDisplay is not itself locked: its owner serialises the calls.
// - Generation() changes whenever the connection is closed, abandoned or replaced, so that
//   server-side resources made on an earlier connection (GCs, SHM segments, a window bound to
//   a clipper) are known to be gone. A new server on the same display is another server: its windows
//   are not those of the old one, whatever their ids.
// - Nothing here takes a process-wide lock: the credentials a connection presents come from
//   our own reading of the authority file (AuthorityFile.h), not from libXau's static buffers.
// - Shared memory is offered (SharedMemoryUsable) only on a local socket, and no more on a
//   connection whose server once refused to attach a segment: over TCP a segment could not be
//   attached, and each one made for nothing would outlive a host killed before removing it.
// - Only Open with `patient` set ever sleeps, and only while a server refuses (about 30 ms at
//   most). Reconnect never sleeps and tries at most once every kReconnectInterval, so a caller
//   that meets a gone server on every picture pays next to nothing for it.
// - Nothing here throws or writes to stdout or stderr.
// - A connection inherited through fork() is never written to, shut down or disconnected by
//   the child (Abandon).
#ifndef KIVPLAT_X11_XCB_DISPLAY_H
#define KIVPLAT_X11_XCB_DISPLAY_H

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace kivplat {

// A pixel layout of the server as seen by a client writing image bytes.
struct CVisualFormat {
    std::uint8_t depth = 0;
    std::uint8_t bitsPerPixel = 0;
    std::uint8_t scanlinePad = 0;
    std::uint8_t visualClass = 0;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    bool lsbFirst = true;
};

// Writing to a socket whose peer went away raises SIGPIPE, which ends the process by default.
// xcb gives no way to ask for MSG_NOSIGNAL, so while a guard lives SIGPIPE is blocked for this
// thread; one raised meanwhile is taken off the thread before the mask is put back. A SIGPIPE
// that was already pending before the guard is left alone for the host.
class CSigPipeGuard {
public:
    CSigPipeGuard();
    ~CSigPipeGuard();
    CSigPipeGuard(const CSigPipeGuard&) = delete;
    CSigPipeGuard& operator=(const CSigPipeGuard&) = delete;

private:
    sigset_t previousMask;
    bool wasPending = false;
    bool blocked = false;
};

struct CFreeDeleter {
    void operator()(void* p) const;
};
template <typename T>
using CReply = std::unique_ptr<T, CFreeDeleter>;

// Waits for a reply; an error reply is freed here rather than left in the event queue.
template <typename Reply, typename Cookie>
CReply<Reply> TakeReply(xcb_connection_t* connection, Cookie cookie,
                        Reply* (*replyFunction)(xcb_connection_t*, Cookie,
                                                xcb_generic_error_t**)) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = replyFunction(connection, cookie, &error);
    std::free(error);
    return CReply<Reply>(reply);
}

class CXcbDisplay {
public:
    CXcbDisplay() = default;
    ~CXcbDisplay();
    CXcbDisplay(const CXcbDisplay&) = delete;
    CXcbDisplay& operator=(const CXcbDisplay&) = delete;

    static constexpr std::chrono::milliseconds kReconnectInterval{250};

    // Connects to `name` (null: DISPLAY as it is now, remembered for Reconnect). With
    // `patient`, a server that refuses is asked again a few times, as one that is resetting
    // or busy accepting other clients answers a moment later.
    bool Open(const char* name, bool patient);
    // Replaces a broken (or never made) connection by a new one to the same display: one
    // attempt without waiting, and none within kReconnectInterval of a failed one. A display
    // never opened reconnects to DISPLAY as it is then.
    bool Reconnect();
    void Close();
    // In a child of fork(): the connection is the parent's. It is forgotten without a word to
    // the server (the socket is the parent's too) and freed quietly at the next Close; the
    // display is then as one whose connection broke, so Reconnect makes the child its own.
    // Allocates nothing and takes no lock, as befits a fork handler.
    void Abandon();

    // Reads what the server has sent without waiting, which is how a server that went away is
    // noticed before the next request, and drops the stray events and errors of unchecked
    // requests so that they do not pile up, each shown to the event sink first if there is one.
    void ReadEvents();
    // True when there is no usable connection, as far as is known without reading (a caller
    // that wants to notice a server gone meanwhile calls ReadEvents first).
    bool Broken() const;
    using CEventSink = void (*)(void* context, const xcb_generic_event_t* event);
    void SetEventSink(CEventSink sink, void* context);

    xcb_connection_t* Connection() const { return connection; }
    xcb_window_t Root() const { return server.root; }
    std::uint32_t Generation() const { return generation; }
    // Whether an image in a shared segment may be tried: the server has MIT-SHM, the
    // connection is a local socket and the server has not refused a segment on it.
    bool SharedMemoryUsable() const;
    // The server refused to attach a segment: none is made again on this connection.
    void NoteSharedMemoryRefused() { server.shmRefused = true; }
    // Whether the server takes a segment as a file descriptor (MIT-SHM 1.2, local socket).
    bool HasShmFd() const { return SharedMemoryUsable() && server.shmFd; }
    std::uint32_t MaxRequestBytes() const { return server.maxRequestBytes; }

    // The layout of pixels written into a window of `visual` at `depth`; false when the server
    // does not list the pair.
    bool LookUpVisual(xcb_visualid_t visual, std::uint8_t depth, CVisualFormat* format) const;

    // A server carries out one client's requests in order, so a reply read means that every
    // earlier request has been carried out: the puts of the blits on this connection are noted
    // with NotePut (a blit notes the question it sends after its puts, which stands for them),
    // the replies read with NoteReply (request sequence numbers, as libxcb's cookies give
    // them). A blit whose answer came leaves nothing unfinished. Carried(s) tells whether the
    // request numbered s is done;
    // FinishPuts waits until the last put is (one round trip, none when it is known to be) and
    // is false when the connection broke.
    void NotePut(std::uint32_t sequence);
    void NoteReply(std::uint32_t sequence);
    bool Carried(std::uint32_t sequence) const;
    bool FinishPuts();

private:
    // What is known of the server behind `connection`; all of it goes with the connection.
    struct CServer {
        xcb_window_t root = 0;
        std::uint32_t maxRequestBytes = 0;
        bool shm = false; // MIT-SHM, asked for on a local socket only
        bool shmFd = false;
        bool shmRefused = false;
        std::uint32_t lastPut = 0;
        std::uint32_t carried = 0;
        bool putsUnfinished = false;
    };

    bool Connect(int attempts);
    // Forgets the connection (without a word to the server or libxcb: the caller has
    // disconnected it, or keeps it as inherited) and all that was known of its server, and
    // starts a new generation. Allocates nothing, for Abandon.
    void ForgetServer();

    xcb_connection_t* connection = nullptr;
    xcb_connection_t* inherited = nullptr; // the parent's, after fork()
    CEventSink eventSink = nullptr;
    void* eventContext = nullptr;
    std::chrono::steady_clock::time_point retryAfter{};
    std::uint32_t generation = 0;
    CServer server;
    bool haveName = false;
    std::string displayName;
};

// True when the void request behind `cookie` was accepted.
bool RequestSucceeded(xcb_connection_t* connection, xcb_void_cookie_t cookie);

} // namespace kivplat

#endif
