// SPDX-License-Identifier: MIT
// What a process holds, as the Windows tests count it: handles from the system's handle table
// (GetProcessHandleCount answers 0 under Wine), its threads from a Toolhelp snapshot and its
// committed private memory from a walk of the address space.
#ifndef KIVRENDER_TESTS_WINE_PROCESS_HOLDINGS_H
#define KIVRENDER_TESTS_WINE_PROCESS_HOLDINGS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace kivtest {

struct SystemHandleEntry {
    ULONG process;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    void* object;
    ULONG access;
};

struct SystemHandleTable {
    ULONG count;
    SystemHandleEntry entries[1];
};

constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

constexpr int kObjectTypes = 256;

struct Holdings {
    long handles = 0;
    long handlesOfType[kObjectTypes] = {};
    long threads = 0;
    std::uint64_t privateBytes = 0;
};

// Reads what the process holds without allocating, so that the reading changes none of it: the
// handle table is read into one buffer taken before the first reading.
class CHoldingsReader {
public:
    CHoldingsReader()
    {
        query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
        buffer = VirtualAlloc(nullptr, kBufferSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~CHoldingsReader() { VirtualFree(buffer, 0, MEM_RELEASE); }
    CHoldingsReader(const CHoldingsReader&) = delete;
    CHoldingsReader& operator=(const CHoldingsReader&) = delete;

    bool Usable() const { return query != nullptr && buffer != nullptr; }

    bool Read(Holdings* out) const
    {
        *out = Holdings{};
        const DWORD self = GetCurrentProcessId();

        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return false;
        THREADENTRY32 thread;
        thread.dwSize = sizeof(thread);
        for (BOOL more = Thread32First(snapshot, &thread); more;
             more = Thread32Next(snapshot, &thread))
            if (thread.th32OwnerProcessID == self)
                ++out->threads;
        CloseHandle(snapshot);

        ULONG needed = 0;
        if (query(kSystemHandleInformation, buffer, kBufferSize, &needed) != 0)
            return false;
        const auto* table = static_cast<const SystemHandleTable*>(buffer);
        for (ULONG i = 0; i < table->count; ++i) {
            const SystemHandleEntry& entry = table->entries[i];
            if (entry.process != self)
                continue;
            ++out->handles;
            ++out->handlesOfType[entry.objectType];
        }

        MEMORY_BASIC_INFORMATION region;
        for (const char* at = nullptr;
             VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
             at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
            if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
                out->privateBytes += region.RegionSize;
            if (static_cast<const char*>(region.BaseAddress) + region.RegionSize <= at)
                break;
        }
        return true;
    }

private:
    static constexpr ULONG kBufferSize = 8u << 20;
    QuerySystemInformation query = nullptr;
    void* buffer = nullptr;
};

inline std::string Difference(const Holdings& before, const Holdings& after)
{
    std::ostringstream text;
    text << "handles " << before.handles << " -> " << after.handles;
    for (int type = 0; type < kObjectTypes; ++type)
        if (before.handlesOfType[type] != after.handlesOfType[type])
            text << " (type " << type << ": " << before.handlesOfType[type] << " -> "
                 << after.handlesOfType[type] << ")";
    text << ", threads " << before.threads << " -> " << after.threads << ", private memory "
         << before.privateBytes / 1024 << " KB -> " << after.privateBytes / 1024 << " KB";
    return text.str();
}

} // namespace kivtest

#endif
