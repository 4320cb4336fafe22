// SPDX-License-Identifier: MIT
// The layer's side of the test control: every entry point records itself here first and asks
// whether a fault is planned for it.
//
// Two builds of the layer share this header. The test build (KIVPLAT_TEST_CONTROL set, linked
// only by test programs) records each call in the journal and follows the fault plan. The build
// linked into the library has neither: KIVPLAT_ENTER expands to "no fault planned" without
// evaluating its arguments, so the shipped path formats nothing and takes no lock for it, and
// the fault-plan queries below are constants the compiler folds away.
//
// Recording allocates nothing per call: lines go into a fixed ring (allocated on first use),
// so a long playback neither grows memory nor slows down. Lines are cut at kJournalLineBytes.
#ifndef KIVPLAT_X11_CALL_JOURNAL_H
#define KIVPLAT_X11_CALL_JOURNAL_H

#include "kivplat/Win32.h"

namespace kivplat {

// Whether the call is to fail, and with what.
struct CPlannedFault {
    bool fail = false;
    HRESULT result = 0;
};

#if KIVPLAT_TEST_CONTROL

constexpr unsigned kJournalLineBytes = 120;
constexpr unsigned kJournalCapacity = 32768;

// Appends "name args" (or just "name" when `argsFormat` is null) to the journal and advances
// the fault plan for `name`.
CPlannedFault EnterCall(const char* name, const char* argsFormat, ...)
    __attribute__((format(printf, 2, 3)));

// The "surfaces lost" report of the fault plan: set by ReportSurfacesLost, cleared by a
// Restore of a primary surface.
bool SurfacesReportedLost();
void ClearSurfacesReportedLost();
// True (and one use taken) while BltBusy has uses left.
bool TakeBltBusy();
// Whether blits may use MIT-SHM where the server offers it (AllowSharedMemory).
bool SharedMemoryAllowed();
// Whether shared images may be memory files where the server takes them (AllowMemoryFiles).
bool MemoryFilesAllowed();
// Counts one attempt to connect to a display server (ConnectAttempts).
void CountConnectAttempt();
// Whether off-screen surfaces may go through the server's XVideo adaptor (AllowVideo).
bool VideoAllowed();
// Counts ports grabbed (+1) and given up (-1), for VideoPortsHeld.
void NoteVideoPort(int change);
// Counts one picture put through an XVideo port (VideoPuts).
void NoteVideoPut();
// The X error code the next XVideo put is to be refused with (RefuseVideoPuts), 0 for none.
unsigned TakeVideoPutRefusal();

#define KIVPLAT_ENTER(...) ::kivplat::EnterCall(__VA_ARGS__)

#else

inline bool SurfacesReportedLost() { return false; }
inline void ClearSurfacesReportedLost() {}
inline bool TakeBltBusy() { return false; }
inline bool SharedMemoryAllowed() { return true; }
inline bool MemoryFilesAllowed() { return true; }
inline void CountConnectAttempt() {}
inline bool VideoAllowed() { return true; }
inline void NoteVideoPort(int) {}
inline void NoteVideoPut() {}
inline unsigned TakeVideoPutRefusal() { return 0; }

#define KIVPLAT_ENTER(...) ::kivplat::CPlannedFault()

#endif

} // namespace kivplat

#endif
