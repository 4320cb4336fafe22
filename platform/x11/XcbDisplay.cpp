// SPDX-License-Identifier: MIT
#include "XcbDisplay.h"

#include "AuthorityFile.h"
#include "CallJournal.h"

#include <xcb/shm.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <unistd.h>
#include <sys/socket.h>

namespace kivplat {

CSigPipeGuard::CSigPipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0)
        wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask) == 0;
}

CSigPipeGuard::~CSigPipeGuard() {
    if (!blocked)
        return;
    if (!wasPending) {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec now{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void CFreeDeleter::operator()(void* p) const { std::free(p); }

namespace {

std::atomic<std::uint32_t> nextGeneration{1};

// The credentials are looked up here rather than by libxcb, which would ask libXau, whose
// static buffers a host's own connects on other threads use at the same time. Without a
// cookie the connection offers none, as libxcb's own lookup does when it finds nothing.
xcb_connection_t* ConnectOnce(const char* name, int* screenNumber) {
    CountConnectAttempt();
    std::string cookie;
    xcb_auth_info_t credentials{};
    if (LookUpCookie(name, &cookie)) {
        credentials.name = const_cast<char*>(kMitMagicCookie);
        credentials.namelen = int(sizeof kMitMagicCookie - 1);
        credentials.data = cookie.data();
        credentials.datalen = int(cookie.size());
    }
    return xcb_connect_to_display_with_auth_info(name, &credentials, screenNumber);
}

// Lets go of a connection that a parent process made. Only our descriptor of its socket is
// closed, which leaves the socket to the parent; libxcb is not called at all: xcb_disconnect
// would shut the socket down for every process that holds it, and the connection's locks and
// condition variables are as the parent's threads left them at the fork (one of its waiters
// makes destroying them block for ever). So its memory stays behind, once per inherited
// connection of a child that lets it go.
void FreeInherited(xcb_connection_t* connection) {
    close(xcb_get_file_descriptor(connection));
}

} // namespace

CXcbDisplay::~CXcbDisplay() { Close(); }

bool CXcbDisplay::Open(const char* name, bool patient) {
    Close();
    const char* chosen = name ? name : std::getenv("DISPLAY");
    try {
        displayName.assign(chosen ? chosen : "");
    } catch (const std::bad_alloc&) {
        return false;
    }
    haveName = chosen != nullptr;
    retryAfter = {};
    // A server that is resetting (its last client just left) or whose listen queue is full
    // refuses for a few milliseconds; a handful of quick retries rides that out without
    // keeping a caller long when no server is there at all.
    return Connect(patient ? 6 : 1);
}

bool CXcbDisplay::Reconnect() {
    Close();
    const auto now = std::chrono::steady_clock::now();
    if (now < retryAfter)
        return false;
    if (Connect(1))
        return true;
    retryAfter = now + kReconnectInterval;
    return false;
}

bool CXcbDisplay::Connect(int attempts) {
    CSigPipeGuard guard;
    int screenNumber = 0;
    xcb_connection_t* opened = nullptr;
    for (int attempt = 0;; ++attempt) {
        opened = ConnectOnce(haveName ? displayName.c_str() : nullptr, &screenNumber);
        if (opened && !xcb_connection_has_error(opened))
            break;
        if (opened)
            xcb_disconnect(opened);
        opened = nullptr;
        if (attempt + 1 >= attempts)
            return false;
        const timespec pause{0, 1000000L << attempt};
        nanosleep(&pause, nullptr);
    }
    const xcb_setup_t* setup = xcb_get_setup(opened);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(opened);
        return false;
    }
    CServer found;
    found.root = screens.data->root;
    // Segments, whether by id or as descriptors, are for a server on this machine, which a
    // local socket reaches; over TCP a descriptor would even break the connection.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const bool localSocket = getsockname(xcb_get_file_descriptor(opened),
                                         reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                             address.ss_family == AF_UNIX;
    // Asking the version makes sure the extension answers, not only that it is listed.
    const xcb_query_extension_reply_t* shmExtension = xcb_get_extension_data(opened, &xcb_shm_id);
    if (localSocket && shmExtension && shmExtension->present) {
        auto version = TakeReply(opened, xcb_shm_query_version(opened), xcb_shm_query_version_reply);
        found.shm = version != nullptr;
        found.shmFd = version && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 2));
    }
    found.maxRequestBytes = xcb_get_maximum_request_length(opened) * 4u;
    if (xcb_connection_has_error(opened)) {
        xcb_disconnect(opened);
        return false;
    }
    connection = opened;
    server = found;
    return true;
}

void CXcbDisplay::ForgetServer() {
    connection = nullptr;
    server = CServer();
    generation = nextGeneration.fetch_add(1);
}

void CXcbDisplay::Abandon() {
    if (connection && !inherited)
        inherited = connection;
    ForgetServer();
}

void CXcbDisplay::Close() {
    if (inherited) {
        FreeInherited(inherited);
        inherited = nullptr;
    }
    if (connection) {
        CSigPipeGuard guard;
        xcb_disconnect(connection);
    }
    ForgetServer();
}

void CXcbDisplay::ReadEvents() {
    if (Broken())
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        if (eventSink)
            eventSink(eventContext, event);
        std::free(event);
    }
}

bool CXcbDisplay::Broken() const {
    return !connection || xcb_connection_has_error(connection) != 0;
}

bool CXcbDisplay::SharedMemoryUsable() const {
    return !Broken() && server.shm && !server.shmRefused;
}

void CXcbDisplay::NotePut(std::uint32_t sequence) {
    server.lastPut = sequence;
    server.putsUnfinished = true;
}

void CXcbDisplay::NoteReply(std::uint32_t sequence) {
    if (std::int32_t(sequence - server.carried) > 0)
        server.carried = sequence;
    if (server.putsUnfinished && Carried(server.lastPut))
        server.putsUnfinished = false;
}

bool CXcbDisplay::Carried(std::uint32_t sequence) const {
    return std::int32_t(server.carried - sequence) >= 0;
}

bool CXcbDisplay::FinishPuts() {
    if (!server.putsUnfinished)
        return true;
    if (Broken())
        return false;
    CSigPipeGuard guard;
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus_unchecked(connection);
    auto focus = TakeReply(connection, cookie, xcb_get_input_focus_reply);
    if (!focus)
        return false;
    NoteReply(cookie.sequence);
    return true;
}

void CXcbDisplay::SetEventSink(CEventSink sink, void* context) {
    eventSink = sink;
    eventContext = context;
}

bool CXcbDisplay::LookUpVisual(xcb_visualid_t visual, std::uint8_t depth,
                               CVisualFormat* format) const {
    if (!connection)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    bool found = false;
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem && !found;
         xcb_screen_next(&s)) {
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem && !found;
             xcb_depth_next(&d)) {
            if (d.data->depth != depth)
                continue;
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
                 xcb_visualtype_next(&v)) {
                if (v.data->visual_id != visual)
                    continue;
                format->depth = depth;
                format->visualClass = v.data->_class;
                format->redMask = v.data->red_mask;
                format->greenMask = v.data->green_mask;
                format->blueMask = v.data->blue_mask;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem;
         xcb_format_next(&f)) {
        if (f.data->depth == depth) {
            format->bitsPerPixel = f.data->bits_per_pixel;
            format->scanlinePad = f.data->scanline_pad;
            format->lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
            return true;
        }
    }
    return false;
}

bool RequestSucceeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    if (error) {
        std::free(error);
        return false;
    }
    return xcb_connection_has_error(connection) == 0;
}

} // namespace kivplat
