// The named lock is a Windows named mutex: the kernel makes it re-entrant for
// its owning thread and frees it when the owner dies. Each outermost hold
// opens its own handle and closes it again, so no handle outlives a hold.
//
// The holds a thread takes inside one it already has are counted here, in the
// thread's own list, rather than by the kernel: under Wine every create, wait,
// release and close of a mutex is a round trip to the Wine server, and one
// settings operation nests up to four holds. The kernel still decides who
// owns the mutex; the count only spares the calls that could not change that.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "lock.h"

namespace {

// One name held by one thread. Its address is the token of every hold of
// that name on that thread.
struct ThreadHold {
    HANDLE mutex;
    DWORD thread;
    unsigned depth;
    std::string name;
    ThreadHold* next;
};

// This thread's list of held names, in a TLS slot made on first use. TLS and
// the one-time initialisation stay inside the process.
INIT_ONCE g_onceSlot = INIT_ONCE_STATIC_INIT;
DWORD g_dwSlot = TLS_OUT_OF_INDEXES;

BOOL CALLBACK AllocateSlot(PINIT_ONCE, PVOID, PVOID*) {
    g_dwSlot = TlsAlloc();
    return TRUE;
}

bool HaveSlot() {
    InitOnceExecuteOnce(&g_onceSlot, AllocateSlot, nullptr, nullptr);
    return g_dwSlot != TLS_OUT_OF_INDEXES;
}

// Plain bytes: a thread-local with a destructor would tie the DLL's thread
// exits to the C++ runtime.
thread_local char t_szLastFailure[320];

void NoteFailure(const char* name, const char* step) {
    const DWORD error = GetLastError();
    snprintf(t_szLastFailure, sizeof t_szLastFailure, "%s of mutex %s failed with error %lu", step, name,
             static_cast<unsigned long>(error));
}

ThreadHold* ThreadHolds() { return static_cast<ThreadHold*>(TlsGetValue(g_dwSlot)); }

ThreadHold* FindHeld(const char* name) {
    for (ThreadHold* h = ThreadHolds(); h; h = h->next) {
        // Kernel object names compare case-sensitively.
        if (h->name == name) return h;
    }
    return nullptr;
}

void Unlink(ThreadHold* hold) {
    ThreadHold* head = ThreadHolds();
    if (head == hold) {
        TlsSetValue(g_dwSlot, hold->next);
        return;
    }
    for (ThreadHold* h = head; h; h = h->next) {
        if (h->next == hold) {
            h->next = hold->next;
            return;
        }
    }
}

}  // namespace

TsLockHandle TsNamedLockAcquire(const char* name) {
    if (!name) return nullptr;
    // Without a TLS slot every hold is its own, as the kernel counts them.
    const bool listed = HaveSlot();
    if (listed) {
        if (ThreadHold* held = FindHeld(name)) {
            ++held->depth;
            return held;
        }
    }
    ThreadHold* hold = new (std::nothrow) ThreadHold{nullptr, GetCurrentThreadId(), 1, std::string(), nullptr};
    if (!hold) return nullptr;
    try {
        hold->name = name;
    } catch (const std::bad_alloc&) {
        delete hold;
        return nullptr;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) {
        NoteFailure(name, "CreateMutexA");
        delete hold;
        return nullptr;
    }
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    // An owner that ended without giving the mutex back hands it over to us.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        NoteFailure(name, "WaitForSingleObject");
        CloseHandle(mutex);
        delete hold;
        return nullptr;
    }
    hold->mutex = mutex;
    if (listed) {
        hold->next = ThreadHolds();
        TlsSetValue(g_dwSlot, hold);
    }
    return hold;
}

void TsNamedLockRelease(TsLockHandle token) {
    ThreadHold* hold = static_cast<ThreadHold*>(token);
    // Only the owning thread gives a hold back; from any other thread the
    // mutex would refuse it, and the owner's list is not ours to change.
    if (!hold || hold->thread != GetCurrentThreadId()) return;
    if (--hold->depth > 0) return;
    if (g_dwSlot != TLS_OUT_OF_INDEXES) Unlink(hold);
    ReleaseMutex(hold->mutex);
    CloseHandle(hold->mutex);
    delete hold;
}

const char* TsNamedLockLastFailure() { return t_szLastFailure; }

bool TsNamedLockGuardsReads() { return true; }

// Folders matter only to the POSIX lock files; the mutex has none.
void TsNamedLockAddFolder(const char*, const std::string&, bool) {}

// The profile functions write in place: there is no rename to make durable.
void TsNamedLockOpenDeferral() {}
BOOL TsNamedLockCloseDeferral() { return TRUE; }
bool TsNamedLockDeferFolderSync(const std::string&) { return false; }

TsLockCover TsNamedLockCover(const char* name, const char*, bool, std::string* why) {
    // Without a TLS slot the holds are not listed, and only the kernel knows.
    if (name && (!HaveSlot() || FindHeld(name))) return TS_LOCK_COVER_HELD;
    if (why) *why = std::string("the mutex ") + (name ? name : "") + " is not held";
    return TS_LOCK_COVER_FAILED;
}

BOOL TsNamedLockLocate(const char* name, std::vector<std::string>* paths, std::string* why) {
    if (paths) paths->clear();
    if (!name) {
        if (why) *why = "not a lock name";
        return FALSE;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) {
        if (why) *why = "CreateMutexA failed with error " + std::to_string(GetLastError());
        return FALSE;
    }
    CloseHandle(mutex);
    if (paths) paths->push_back(name);
    return TRUE;
}
