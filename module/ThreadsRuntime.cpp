// SPDX-License-Identifier: MIT
// The POSIX thread calls that the statically linked compiler runtime makes (libstdc++'s locale
// set-up, static-initialisation guards and exception-memory pool, libgcc's unwinder and its
// emulated thread-local storage), on Windows's own primitives.
//
// The toolchain's threads library, which would answer them otherwise, makes a duplicate of the
// thread's handle, an event and a block of its own on the first such call of each thread, and a
// TLS index once per load, and gives none of it back when the DLL is unloaded: a host that loads
// and frees the library as a plug-in lost handles, an index and memory every round. Here nothing
// lives outside the image but what a key holds:
// - mutexes and condition variables are slim reader/writer locks and condition variables, which
//   own no kernel object, in a fixed table inside the image, so they go with it;
// - a once-flag is a word set with interlocked operations;
// - a key is a fiber-local storage index whose callback runs the key's destructor at thread
//   exit. The indexes are freed after the module's static objects are destroyed, at unload,
//   which runs the destructor of every thread's value still held, as does the runtime's
//   emergency exception memory.
//
// The link takes these definitions before the threads library, which is then not linked at
// all; a runtime part calling anything else of it would bring it back and fail the link with
// duplicate definitions of these names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace __gnu_cxx {
// libstdc++'s release of its emergency exception memory, meant for leak checkers.
void __freeres() noexcept;
}

namespace {

// The types and static initialisers the runtime was compiled with (the threads library's
// header): mutexes and condition variables are one pointer-sized word.
using MutexWord = std::intptr_t;
using OnceWord = long;
using KeyWord = unsigned;
using MutexAttribute = unsigned;
constexpr MutexWord kNormalInitializer = -1;
constexpr MutexWord kRecursiveInitializer = -2;
constexpr MutexWord kErrorCheckInitializer = -3;
constexpr unsigned kAttributeRecursive = 2;
constexpr unsigned kAttributeErrorCheck = 1;

enum class MutexKind : LONG { Normal, Recursive, ErrorCheck };

// One lock or condition variable. Only its owner changes `owner` and `depth`, while it holds
// the lock.
struct CSyncSlot {
    SRWLOCK lock;
    CONDITION_VARIABLE condition;
    volatile DWORD owner;
    unsigned depth;
    MutexKind kind;
    volatile LONG taken;
};

// The runtime holds a handful of these at a time (the guards' lock and condition, the locale's,
// the exception pool's, the unwinder's, the emulated TLS's); a full table makes a lock fail with
// ENOMEM, as an allocation failure would.
constexpr unsigned kSlotCount = 128;
CSyncSlot slots[kSlotCount];

bool IsInitializer(MutexWord word) { return word >= kErrorCheckInitializer && word <= 0; }

CSyncSlot* TakeSlot(MutexKind kind)
{
    for (CSyncSlot& slot : slots) {
        if (InterlockedCompareExchange(&slot.taken, 1, 0) == 0) {
            slot.owner = 0;
            slot.depth = 0;
            slot.kind = kind;
            return &slot;
        }
    }
    return nullptr;
}

void GiveBack(CSyncSlot* slot)
{
    slot->lock = SRWLOCK_INIT;
    slot->condition = CONDITION_VARIABLE_INIT;
    InterlockedExchange(&slot->taken, 0);
}

MutexKind KindOf(MutexWord initializer)
{
    if (initializer == kRecursiveInitializer)
        return MutexKind::Recursive;
    if (initializer == kErrorCheckInitializer)
        return MutexKind::ErrorCheck;
    return MutexKind::Normal;
}

// The slot behind a mutex or condition word, given one on first use.
CSyncSlot* SlotOf(volatile MutexWord* word)
{
    MutexWord seen = *word;
    if (!IsInitializer(seen))
        return reinterpret_cast<CSyncSlot*>(seen);
    CSyncSlot* slot = TakeSlot(KindOf(seen));
    if (slot == nullptr)
        return nullptr;
    const MutexWord mine = reinterpret_cast<MutexWord>(slot);
    const MutexWord before = reinterpret_cast<MutexWord>(InterlockedCompareExchangePointer(
        reinterpret_cast<void* volatile*>(word), reinterpret_cast<void*>(mine),
        reinterpret_cast<void*>(seen)));
    if (before == seen)
        return slot;
    GiveBack(slot);
    return reinterpret_cast<CSyncSlot*>(before);
}

// ---- keys -----------------------------------------------------------------------------------

struct CKey {
    DWORD index;
    void (*destructor)(void*);
    volatile LONG taken;
};

// libgcc's emulated TLS takes one key; nothing else of the runtime takes any.
constexpr unsigned kKeyCount = 8;
CKey keys[kKeyCount];

// Fiber-local storage calls back with the value only, so each key has its own callback.
template <unsigned N>
void WINAPI RunDestructor(void* value)
{
    if (value != nullptr && keys[N].destructor != nullptr)
        keys[N].destructor(value);
}

template <unsigned... N>
constexpr std::array<PFLS_CALLBACK_FUNCTION, sizeof...(N)>
CallbackTable(std::integer_sequence<unsigned, N...>)
{
    return {&RunDestructor<N>...};
}

constexpr auto kCallbacks = CallbackTable(std::make_integer_sequence<unsigned, kKeyCount>());

bool ValidKey(KeyWord key) { return key < kKeyCount && keys[key].taken != 0; }

// Frees the keys' indexes and the runtime's exception memory once everything else of the
// module has been torn down: constructed before any other static object, it is destroyed
// after all of them.
struct CRuntimeTeardown {
    ~CRuntimeTeardown()
    {
        for (CKey& key : keys) {
            if (key.taken == 0)
                continue;
            FlsFree(key.index);
            key.destructor = nullptr;
            InterlockedExchange(&key.taken, 0);
        }
        __gnu_cxx::__freeres();
    }
};
__attribute__((init_priority(101))) CRuntimeTeardown teardown;

// Waits for another thread's once-routine to finish: it ends when that routine does.
void YieldTo(unsigned round) { Sleep(round < 16 ? 0 : 1); }

constexpr OnceWord kOnceNotRun = 0;
constexpr OnceWord kOnceRunning = 1;
constexpr OnceWord kOnceDone = 2;

} // namespace

extern "C" {

int pthread_mutex_init(MutexWord* mutex, const MutexAttribute* attribute)
{
    MutexWord initializer = kNormalInitializer;
    if (attribute != nullptr) {
        if ((*attribute & 3) == kAttributeRecursive)
            initializer = kRecursiveInitializer;
        else if ((*attribute & 3) == kAttributeErrorCheck)
            initializer = kErrorCheckInitializer;
    }
    *mutex = initializer;
    return 0;
}

int pthread_mutex_destroy(MutexWord* mutex)
{
    if (IsInitializer(*mutex))
        return 0;
    CSyncSlot* slot = reinterpret_cast<CSyncSlot*>(*mutex);
    if (slot->depth != 0)
        return EBUSY;
    *mutex = kNormalInitializer;
    GiveBack(slot);
    return 0;
}

int pthread_mutex_lock(MutexWord* mutex)
{
    CSyncSlot* slot = SlotOf(mutex);
    if (slot == nullptr)
        return ENOMEM;
    const DWORD self = GetCurrentThreadId();
    if (slot->kind != MutexKind::Normal && slot->owner == self) {
        if (slot->kind == MutexKind::ErrorCheck)
            return EDEADLK;
        ++slot->depth;
        return 0;
    }
    AcquireSRWLockExclusive(&slot->lock);
    slot->owner = self;
    slot->depth = 1;
    return 0;
}

int pthread_mutex_unlock(MutexWord* mutex)
{
    if (IsInitializer(*mutex))
        return EPERM;
    CSyncSlot* slot = reinterpret_cast<CSyncSlot*>(*mutex);
    if (slot->owner != GetCurrentThreadId() || slot->depth == 0)
        return EPERM;
    if (--slot->depth != 0)
        return 0;
    slot->owner = 0;
    ReleaseSRWLockExclusive(&slot->lock);
    return 0;
}

int pthread_cond_wait(MutexWord* condition, MutexWord* mutex)
{
    CSyncSlot* waitOn = SlotOf(condition);
    if (waitOn == nullptr)
        return ENOMEM;
    if (IsInitializer(*mutex))
        return EPERM;
    CSyncSlot* held = reinterpret_cast<CSyncSlot*>(*mutex);
    const DWORD self = GetCurrentThreadId();
    if (held->owner != self)
        return EPERM;
    // A recursive mutex is given up wholly while waiting, and taken back as deep as it was.
    const unsigned depth = held->depth;
    held->owner = 0;
    held->depth = 0;
    SleepConditionVariableSRW(&waitOn->condition, &held->lock, INFINITE, 0);
    held->owner = self;
    held->depth = depth;
    return 0;
}

int pthread_cond_broadcast(MutexWord* condition)
{
    // A condition never waited on has no slot and nobody to wake.
    if (IsInitializer(*condition))
        return 0;
    WakeAllConditionVariable(&reinterpret_cast<CSyncSlot*>(*condition)->condition);
    return 0;
}

int pthread_once(OnceWord* once, void (*routine)())
{
    for (unsigned round = 0;; ++round) {
        const OnceWord state = InterlockedCompareExchange(once, kOnceRunning, kOnceNotRun);
        if (state == kOnceDone)
            return 0;
        if (state == kOnceNotRun) {
            try {
                routine();
            } catch (...) {
                // Not run after all: the next caller tries again.
                InterlockedExchange(once, kOnceNotRun);
                throw;
            }
            InterlockedExchange(once, kOnceDone);
            return 0;
        }
        YieldTo(round);
    }
}

int pthread_key_create(KeyWord* key, void (*destructor)(void*))
{
    for (unsigned n = 0; n < kKeyCount; ++n) {
        if (InterlockedCompareExchange(&keys[n].taken, 1, 0) != 0)
            continue;
        keys[n].destructor = destructor;
        keys[n].index = FlsAlloc(kCallbacks[n]);
        if (keys[n].index == FLS_OUT_OF_INDEXES) {
            keys[n].destructor = nullptr;
            InterlockedExchange(&keys[n].taken, 0);
            return EAGAIN;
        }
        *key = n;
        return 0;
    }
    return EAGAIN;
}

void* pthread_getspecific(KeyWord key)
{
    if (!ValidKey(key))
        return nullptr;
    // Called from anywhere, even between a failing call and its GetLastError.
    const DWORD lastError = GetLastError();
    void* value = FlsGetValue(keys[key].index);
    SetLastError(lastError);
    return value;
}

int pthread_setspecific(KeyWord key, const void* value)
{
    if (!ValidKey(key))
        return EINVAL;
    return FlsSetValue(keys[key].index, const_cast<void*>(value)) ? 0 : ENOMEM;
}

} // extern "C"
