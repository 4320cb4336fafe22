// The layer's side of the test control: every entry point records itself here first and asks
// whether a fault is planned for it.
//
// Recording allocates nothing per call: lines go into a fixed ring (allocated on first use),
// so a long playback neither grows memory nor slows down. Lines are cut at kJournalLineBytes.
#ifndef KIVPLAT_X11_CALL_JOURNAL_H
#define KIVPLAT_X11_CALL_JOURNAL_H

#include "kivplat/Win32.h"

namespace kivplat {

constexpr unsigned kJournalLineBytes = 120;
constexpr unsigned kJournalCapacity = 32768;

// Appends "name args" (or just "name" when `argsFormat` is null) to the journal and advances
// the fault plan for `name`. Returns true and sets *planned when this call is to fail.
bool EnterCall(HRESULT* planned, const char* name, const char* argsFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The "surfaces lost" report of the fault plan: set by ReportSurfacesLost, cleared by a
// Restore of a primary surface.
bool SurfacesReportedLost();
void ClearSurfacesReportedLost();
// True (and one use taken) while BltBusy has uses left.
bool TakeBltBusy();
// Whether blits may use MIT-SHM where the server offers it (AllowSharedMemory).
bool SharedMemoryAllowed();

} // namespace kivplat

#endif
