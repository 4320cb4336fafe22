// SPDX-License-Identifier: MIT
// A host built the way a Visual C++ player is: compiled in the Visual C++ ABI (clang for
// *-windows-msvc), no C runtime, its own operator new on the process heap, linked against an
// import library made from the DLL's .def. It uses kivrender.dll as such a player does and checks
// what the player relies on:
// - the seven exports, by name and ordinal, and nothing of g++'s;
// - new, Init, pictures of each format read back from the screen, UnInit's background colour and
//   delete through the virtual table, with the stack pointer unchanged by every call;
// - an object on the stack, the player's clock, a rejected format code;
// - the deleting destructor's flags, including a block built as `new CRender[n]` builds it;
// - 1,000 new/delete cycles leaving the process heap's busy bytes where they were.
// Prints one line per check and "N passed, N failed"; the exit status is 0 when all passed.
#include "HostRuntime.h"
#include "HostWindow.h"

namespace {

// ---- what the DLL exports -------------------------------------------------------------------

enum Ordinal : unsigned {
    kConstructor = 1,
    kDestructor = 2,
    kVirtualTable = 3,
    kInit = 4,
    kInputData = 5,
    kUnInit = 6,
    kSetPlayer = 7,
    kExportCount = 7,
};

#if defined(__i386__)
const char* const kExportNames[kExportCount + 1] = {
    nullptr,
    "??0CRender@@QAE@XZ",
    "??1CRender@@UAE@XZ",
    "??_7CRender@@6B@",
    "?Init@CRender@@QAEHQAUHWND__@@HHW4enuPixFmt@@@Z",
    "?InputData@CRender@@QAEHPBEIPATmediaParam@@@Z",
    "?UnInit@CRender@@QAEXXZ",
    "?setPlayer@CRender@@QAEXPAVIPlayer@@@Z",
};
#else
const char* const kExportNames[kExportCount + 1] = {
    nullptr,
    "??0CRender@@QEAA@XZ",
    "??1CRender@@UEAA@XZ",
    "??_7CRender@@6B@",
    "?Init@CRender@@QEAAHQEAUHWND__@@HHW4enuPixFmt@@@Z",
    "?InputData@CRender@@QEAAHPEBEIPEATmediaParam@@@Z",
    "?UnInit@CRender@@QEAAXXZ",
    "?setPlayer@CRender@@QEAAXPEAVIPlayer@@@Z",
};
#endif

// Names the DLL must not export: g++'s own for the same members, and the library's internals.
const char* const kHiddenNames[] = {
    "_ZN7CRenderC1Ev", "_ZN7CRenderD1Ev", "_ZN7CRenderD0Ev", "_ZTV7CRender",
    "_ZN7CRender4InitEP6HWND__ii9enuPixFmt", "KivVisualCppConstruct", "KivVisualCppDelete",
    "kivVisualCppVftable",
};

const void* exported[kExportCount + 1] = {};

void CheckExports(HMODULE module)
{
    for (unsigned ordinal = 1; ordinal <= kExportCount; ++ordinal) {
        const void* byName =
            reinterpret_cast<const void*>(GetProcAddress(module, kExportNames[ordinal]));
        const void* byOrdinal =
            reinterpret_cast<const void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
        exported[ordinal] = byName;
        Check(byName != nullptr && byName == byOrdinal,
              Text() << kExportNames[ordinal] << " is exported as ordinal "
                     << static_cast<intptr_t>(ordinal));
    }
    Check(GetProcAddress(module, MAKEINTRESOURCEA(kExportCount + 1)) == nullptr,
          "no export after ordinal 7");
    for (const char* name : kHiddenNames)
        Check(GetProcAddress(module, name) == nullptr, Text() << name << " is not exported");
}

bool HaveExports()
{
    for (unsigned ordinal = 1; ordinal <= kExportCount; ++ordinal)
        if (exported[ordinal] == nullptr)
            return false;
    return true;
}

// ---- calling the members as a Visual C++ caller does ----------------------------------------

// Each call goes through Call, which measures the stack pointer around it.
template <typename... Arguments>
CallResult Member(Ordinal ordinal, void* self, Arguments... arguments)
{
    const CallResult result = Call(exported[ordinal], self, arguments...);
    if (result.stackDrift != 0) {
        Print("      the stack pointer moved by ");
        PrintNumber(result.stackDrift);
        Print(" bytes in ");
        Print(kExportNames[ordinal]);
        Print("\n");
    }
    return result;
}

const void* VirtualTableOf(const void* object) { return *static_cast<const void* const*>(object); }

// Slot 0 of the object's table: the deleting destructor, (this, flags).
CallResult DeleteThroughTable(void* object, unsigned flags)
{
    const void* slot0 = static_cast<const void* const*>(VirtualTableOf(object))[0];
    const CallResult result = Call(slot0, object, flags);
    if (result.stackDrift != 0) {
        Print("      the stack pointer moved by ");
        PrintNumber(result.stackDrift);
        Print(" bytes in the deleting destructor\n");
    }
    return result;
}

int AsInt(const CallResult& result) { return static_cast<int>(result.value); }

void CheckStackReport(const char* flow)
{
    const StackReport report = TakeStackReport();
    Check(report.calls > 0 && report.moved == 0,
          Text() << flow << ": the stack pointer is the same after each of "
                 << static_cast<intptr_t>(report.calls) << " calls");
}

// ---- pictures ---------------------------------------------------------------------------------

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kWindowX = 200;
constexpr int kWindowY = 150;
constexpr int kWindowWidth = 160;
constexpr int kWindowHeight = 120;
constexpr Rgb kClearColour = {41, 44, 49};

// One colour over the whole picture. For the YUV codes U and V differ enough that a picture
// with its chroma planes exchanged shows another colour.
constexpr int kY = 120, kU = 80, kV = 200;
constexpr Rgb kRgbPicture = {30, 160, 220};

// Under Wine's OpenGL renderer YUV surfaces are converted as BT.601 full range.
Rgb FullRangeBt601(int y, int u, int v)
{
    return Rgb{y + (1402 * (v - 128)) / 1000, y - (344 * (u - 128) + 714 * (v - 128)) / 1000,
               y + (1772 * (u - 128)) / 1000};
}

struct Picture {
    unsigned char* bytes;
    unsigned size;
    Rgb colour;
    int tolerance;
};

Picture MakePicture(enuPixFmt code)
{
    const unsigned lumaSize = kWidth * kHeight;
    const unsigned chromaSize = (kWidth / 2) * (kHeight / 2);
    Picture picture = {nullptr, 0, FullRangeBt601(kY, kU, kV), 16};
    switch (code) {
    case PIXFMT_I420:
    case PIXFMT_YV12: {
        picture.size = lumaSize + 2 * chromaSize;
        picture.bytes = new unsigned char[picture.size];
        const int second = code == PIXFMT_I420 ? kU : kV;
        const int third = code == PIXFMT_I420 ? kV : kU;
        memset(picture.bytes, kY, lumaSize);
        memset(picture.bytes + lumaSize, second, chromaSize);
        memset(picture.bytes + lumaSize + chromaSize, third, chromaSize);
        break;
    }
    case PIXFMT_YUY2:
        picture.size = lumaSize * 2;
        picture.bytes = new unsigned char[picture.size];
        for (unsigned i = 0; i < picture.size; i += 4) {
            picture.bytes[i] = kY;
            picture.bytes[i + 1] = kU;
            picture.bytes[i + 2] = kY;
            picture.bytes[i + 3] = kV;
        }
        break;
    case PIXFMT_RGB:
        picture.size = lumaSize * 3;
        picture.bytes = new unsigned char[picture.size];
        for (unsigned i = 0; i < picture.size; i += 3) {
            picture.bytes[i] = kRgbPicture.b;
            picture.bytes[i + 1] = kRgbPicture.g;
            picture.bytes[i + 2] = kRgbPicture.r;
        }
        picture.colour = kRgbPicture;
        picture.tolerance = 3;
        break;
    }
    return picture;
}

const char* CodeName(enuPixFmt code)
{
    switch (code) {
    case PIXFMT_I420: return "I420";
    case PIXFMT_YV12: return "YV12";
    case PIXFMT_RGB: return "RGB";
    case PIXFMT_YUY2: return "YUY2";
    }
    return "?";
}

bool CheckColour(Rgb expected, int tolerance, const char* what)
{
    const Rgb seen = ScreenColour(kWindowX + kWindowWidth / 2, kWindowY + kWindowHeight / 2);
    if (Check(Near(seen, expected, tolerance), what))
        return true;
    Print("      saw RGB(");
    PrintNumber(seen.r);
    Print(", ");
    PrintNumber(seen.g);
    Print(", ");
    PrintNumber(seen.b);
    Print(")\n");
    return false;
}

// Under Wine a read right after a blit is stale, so a picture is shown a few times with the
// message loop running, as in playback, before the screen is read.
void ShowThroughExports(void* render, const Picture& picture)
{
    for (int i = 0; i < 6; ++i) {
        Member(kInputData, render, picture.bytes, picture.size, nullptr);
        PumpMessages(30);
    }
}

// ---- the flows ----------------------------------------------------------------------------

void NewInitShowUnInitDelete(HWND window)
{
    const enuPixFmt codes[] = {PIXFMT_I420, PIXFMT_YV12, PIXFMT_RGB, PIXFMT_YUY2};
    for (enuPixFmt code : codes) {
        const char* name = CodeName(code);
        void* render = operator new(sizeof(CRender));
        Check(Member(kConstructor, render).value == reinterpret_cast<uintptr_t>(render),
              Text() << name << ": the constructor returns this");
        Check(VirtualTableOf(render) == exported[kVirtualTable],
              Text() << name << ": the object carries the exported virtual table");
        if (!CheckEqual(AsInt(Member(kInit, render, window, kWidth, kHeight, code)), 0,
                        Text() << name << ": Init returns 0"))
            continue;
        const Picture picture = MakePicture(code);
        ShowThroughExports(render, picture);
        CheckColour(picture.colour, picture.tolerance,
                    Text() << name << ": the picture is on the screen");
        Member(kUnInit, render);
        PumpMessages(150);
        CheckColour(kClearColour, 3, Text() << name << ": UnInit paints the background colour");
        operator delete[](picture.bytes);
        Check(DeleteThroughTable(render, kDeleteFree).value == reinterpret_cast<uintptr_t>(render),
              Text() << name << ": the deleting destructor returns this");
    }
    CheckStackReport("new, Init, pictures, UnInit, delete");
    Check(ProcessHeapValid(), "the process heap is valid after the deletes");
}

void ObjectsOnTheStack(HWND window)
{
    // Through the exported constructor and destructor, on storage of the host's stack.
    alignas(void*) unsigned char storage[sizeof(CRender)];
    const size_t busyBefore = SettledProcessHeapBusyBytes();
    Check(Member(kConstructor, storage).value == reinterpret_cast<uintptr_t>(storage),
          "stack storage: the constructor returns this");
    Member(kDestructor, storage);
    CheckEqual(static_cast<intptr_t>(SettledProcessHeapBusyBytes()),
               static_cast<intptr_t>(busyBefore),
               "stack storage: the destructor frees what the constructor allocated");
    CheckStackReport("stack storage");

    // As the compiler calls them for a local object.
    {
        CRender render;
        CheckEqual(render.Init(window, kWidth, kHeight, PIXFMT_RGB), 0,
                   "local object: Init returns 0");
        const Picture picture = MakePicture(PIXFMT_RGB);
        for (int i = 0; i < 6; ++i) {
            render.InputData(picture.bytes, picture.size, nullptr);
            PumpMessages(30);
        }
        CheckColour(picture.colour, picture.tolerance, "local object: the picture is on the screen");
        operator delete[](picture.bytes);
        render.UnInit();
    }
    Check(ProcessHeapValid(), "the process heap is valid after the local object");
}

// The player's clock: milliseconds since it started. It checks the `this` each call arrives
// with before it touches a member, and answers "no clock" to a call with a wrong one.
class HostClock : public IPlayer {
public:
    HostClock() : start(GetTickCount()) {}

    unsigned int getPlayTime() override
    {
        if (this != expectedThis) {
            wrongThis = true;
            return 0xFFFFFFFF;
        }
        ++calls;
        last = GetTickCount() - start;
        return last;
    }

    unsigned int Now() const { return GetTickCount() - start; }

    static HostClock* expectedThis;
    static bool wrongThis;
    DWORD start;
    unsigned calls = 0;
    unsigned last = 0;
};
HostClock* HostClock::expectedThis = nullptr;
bool HostClock::wrongThis = false;

void PacedByThePlayersClock(HWND window)
{
    HostClock clock;
    HostClock::expectedThis = &clock;
    void* render = operator new(sizeof(CRender));
    Member(kConstructor, render);
    if (!CheckEqual(AsInt(Member(kInit, render, window, kWidth, kHeight, PIXFMT_RGB)), 0,
                    "pacing: Init returns 0"))
        return;
    Member(kSetPlayer, render, static_cast<IPlayer*>(&clock));
    const Picture picture = MakePicture(PIXFMT_RGB);

    // Due 300 ms from now, within 25 ms before its timestamp.
    mediaParam timing = {};
    timing.frameRate = 25;
    timing.timestamp = clock.Now() + 300;
    Member(kInputData, render, picture.bytes, picture.size, &timing);
    Check(!HostClock::wrongThis, "pacing: getPlayTime is called with the player as this");
    Check(clock.calls > 1, "pacing: a picture due later waits, reading the clock again");
    Check(clock.last + timing.frameRate > timing.timestamp,
          Text() << "pacing: the picture is shown once the clock is within the due span (clock "
                 << static_cast<intptr_t>(clock.last) << ", due "
                 << static_cast<intptr_t>(timing.timestamp) << ")");

    // A late picture is shown at once: the clock is read once.
    clock.calls = 0;
    timing.timestamp = clock.Now() > 100 ? clock.Now() - 100 : 0;
    Member(kInputData, render, picture.bytes, picture.size, &timing);
    CheckEqual(clock.calls, 1, "pacing: a late picture reads the clock once");

    operator delete[](picture.bytes);
    Member(kUnInit, render);
    DeleteThroughTable(render, kDeleteFree);
    CheckStackReport("pacing");
}

void RejectsBadCodes(HWND window)
{
    void* render = operator new(sizeof(CRender));
    Member(kConstructor, render);
    CheckEqual(AsInt(Member(kInit, render, window, kWidth, kHeight, 4)), -1,
               "Init with code 4 returns -1");
    CheckEqual(AsInt(Member(kInit, render, window, kWidth, kHeight, -1)), -1,
               "Init with code -1 returns -1");
    DeleteThroughTable(render, kDeleteFree);
    CheckStackReport("rejected codes");
}

void DeletingDestructorFlags()
{
    HANDLE heap = GetProcessHeap();

    // Flags 0: destroy, keep the storage (the host's own).
    void* storage = HeapAlloc(heap, 0, sizeof(CRender));
    const size_t busyWithStorage = SettledProcessHeapBusyBytes();
    Member(kConstructor, storage);
    Check(DeleteThroughTable(storage, 0).value == reinterpret_cast<uintptr_t>(storage),
          "flags 0: the deleting destructor returns this");
    CheckEqual(static_cast<intptr_t>(SettledProcessHeapBusyBytes()),
               static_cast<intptr_t>(busyWithStorage),
               "flags 0: the object is destroyed and its storage kept");
    Check(HeapFree(heap, 0, storage) != 0, "flags 0: the host frees the storage itself");

    // `new CRender[n]` as Visual C++ lays it out: the count, then the elements at the host's
    // element size, each built by the constructor. delete[] passes the first element and 3.
    constexpr size_t kCount = 3;
    const unsigned vectorFlags[] = {kDeleteVector | kDeleteFree, kDeleteVector};
    for (unsigned flags : vectorFlags) {
        const char* name = flags == kDeleteVector ? "flags 2" : "flags 3";
        const size_t busyBefore = SettledProcessHeapBusyBytes();
        auto* block = static_cast<size_t*>(operator new[](sizeof(size_t) + kCount * sizeof(CRender)));
        const size_t busyWithBlock = SettledProcessHeapBusyBytes();
        *block = kCount;
        CRender* first = reinterpret_cast<CRender*>(block + 1);
        for (size_t i = 0; i < kCount; ++i)
            Member(kConstructor, first + i);
        Check(DeleteThroughTable(first, flags).value == reinterpret_cast<uintptr_t>(block),
              Text() << name << ": the vector deleting destructor returns the block");
        if (flags == kDeleteVector) {
            CheckEqual(static_cast<intptr_t>(SettledProcessHeapBusyBytes()),
                       static_cast<intptr_t>(busyWithBlock),
                       "flags 2: every element is destroyed and the block kept");
            operator delete[](block);
        } else {
            CheckEqual(static_cast<intptr_t>(SettledProcessHeapBusyBytes()),
                       static_cast<intptr_t>(busyBefore),
                       "flags 3: every element is destroyed and the block freed");
        }
    }
    CheckStackReport("deleting destructor flags");
    Check(ProcessHeapValid(), "the process heap is valid after the flags");
}

// The compiler's own `new CRender` and `delete`, as a player's code has them.
void NewDeleteCycles()
{
    for (int i = 0; i < 20; ++i)
        delete new CRender;
    const size_t before = SettledProcessHeapBusyBytes();
    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) {
        CRender* render = new CRender;
        delete render;
    }
    const size_t after = SettledProcessHeapBusyBytes();
    // Leaking only the object would add kVisualCppRenderSize bytes a cycle.
    Check(after <= before + 1024,
          Text() << "1000 new/delete cycles: the process heap's busy bytes stay at "
                 << static_cast<intptr_t>(before) << " (now " << static_cast<intptr_t>(after)
                 << ")");
    Check(ProcessHeapValid(), "the process heap is valid after the cycles");
}

// A player's whole renderer life, over and over: new, Init, pictures, UnInit, delete, the
// format code changing each round. Run alone (`kiv_vc_host.exe cycles N`) to look for a wait
// that does not end.
void LifecycleCycles(HWND window, unsigned cycles)
{
    const enuPixFmt codes[] = {PIXFMT_I420, PIXFMT_YV12, PIXFMT_RGB, PIXFMT_YUY2};
    Picture pictures[4];
    for (unsigned i = 0; i < 4; ++i)
        pictures[i] = MakePicture(codes[i]);
    const DWORD start = GetTickCount();
    unsigned failedInits = 0;
    for (unsigned i = 0; i < cycles; ++i) {
        const enuPixFmt code = codes[i % 4];
        CRender* render = new CRender;
        if (render->Init(window, kWidth, kHeight, code) != 0)
            ++failedInits;
        render->InputData(pictures[i % 4].bytes, pictures[i % 4].size, nullptr);
        PumpMessages(0);
        render->InputData(pictures[i % 4].bytes, pictures[i % 4].size, nullptr);
        render->UnInit();
        delete render;
    }
    const DWORD took = GetTickCount() - start;
    CheckEqual(static_cast<intptr_t>(failedInits), 0,
               Text() << static_cast<intptr_t>(cycles) << " new/Init/InputData/UnInit/delete "
                      << "cycles: every Init returns 0 (" << static_cast<intptr_t>(took)
                      << " ms)");
    for (const Picture& picture : pictures)
        operator delete[](picture.bytes);
    Check(ProcessHeapValid(), "the process heap is valid after the lifecycle cycles");
}

// The number after the word "cycles" on the command line, or 0.
unsigned CyclesAsked()
{
    const char* line = GetCommandLineA();
    for (const char* at = line; *at != '\0'; ++at) {
        const char word[] = "cycles ";
        unsigned n = 0;
        while (word[n] != '\0' && at[n] == word[n])
            ++n;
        if (word[n] != '\0')
            continue;
        unsigned cycles = 0;
        for (const char* digit = at + n; *digit >= '0' && *digit <= '9'; ++digit)
            cycles = cycles * 10 + static_cast<unsigned>(*digit - '0');
        return cycles;
    }
    return 0;
}

} // namespace

extern "C" void HostMain()
{
    HMODULE module = GetModuleHandleA("kivrender.dll");
    if (!Check(module != nullptr, "kivrender.dll is loaded with the host"))
        Finish();
    CheckExports(module);
    if (!HaveExports())
        Finish();
    HWND window = CreateVideoWindow(kWindowX, kWindowY, kWindowWidth, kWindowHeight);
    if (!Check(window != nullptr, "a video window"))
        Finish();

    if (const unsigned cycles = CyclesAsked()) {
        LifecycleCycles(window, cycles);
        DestroyWindow(window);
        Finish();
    }

    NewInitShowUnInitDelete(window);
    ObjectsOnTheStack(window);
    PacedByThePlayersClock(window);
    RejectsBadCodes(window);
    DeletingDestructorFlags();
    NewDeleteCycles();

    DestroyWindow(window);
    Finish();
}
