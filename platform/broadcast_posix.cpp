// The change broadcast as a D-Bus signal on the session bus. The signal is
// emitted and the outgoing queue flushed; nothing waits for a receiver or a
// reply. Without a bus the broadcast is skipped, and the post says so (when
// the bus's socket is plainly not there, without loading libsystemd at all);
// without libsystemd it is skipped too, and the loader reports that once.
#include <pthread.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>

#include "broadcast.h"
#include "scoped_posix.h"
#include "sdbus_loader.h"
#include "test_hooks.h"

namespace {

const char kObjectPath[] = "/org/tolvar/Settings";
const char kInterface[] = "org.tolvar.Settings1";
const char kMember[] = "SettingChanged";

// A post gives a slow bus this long to take the signal, and a bus that let a
// post run out of time is left alone for a while, so that a stuck bus cannot
// make every settings change slow.
const uint64_t kFlushDeadlineUsec = 250 * 1000;
const uint64_t kBackoffUsec = 2 * 1000 * 1000;

std::atomic<TsBroadcastHook> g_afnHook{nullptr};

pthread_mutex_t g_mtxNames = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_mtxBus = PTHREAD_MUTEX_INITIALIZER;
sd_bus* g_pBus = nullptr;
pid_t g_nBusPid = 0;
uint64_t g_uRetryAfter = 0;

// Names registered in this process by number, so a signal can carry the name
// its receivers registered. Function-local: registration runs during static
// initialisation of other units.
std::map<UINT, std::string>& Names() {
    static std::map<UINT, std::string>* names = new std::map<UINT, std::string>();
    return *names;
}

uint64_t NowUsec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Left raw: the mutexes are taken before fork and given back after it, in
// another function on each side.
void ForkPrepare() {
    pthread_mutex_lock(&g_mtxNames);
    pthread_mutex_lock(&g_mtxBus);
}
void ForkParent() {
    pthread_mutex_unlock(&g_mtxBus);
    pthread_mutex_unlock(&g_mtxNames);
}
void ForkChild() {
    pthread_mutex_unlock(&g_mtxBus);
    pthread_mutex_unlock(&g_mtxNames);
    g_uRetryAfter = 0;
}
const int g_nForkHandlers = pthread_atfork(ForkPrepare, ForkParent, ForkChild);

void DropConnection(const TsSdBus& sd, bool backOff) {
    if (g_pBus) {
        // Closing does not flush, so dropping a stuck connection cannot block.
        sd.close(g_pBus);
        sd.unref(g_pBus);
        g_pBus = nullptr;
    }
    if (backOff) g_uRetryAfter = NowUsec() + kBackoffUsec;
}

// The process's connection, opened lazily; null when there is no bus.
// *fresh tells whether it was opened just now.
sd_bus* Connection(const TsSdBus& sd, bool* fresh) {
    *fresh = false;
    // sd-bus refuses every use of a connection from another process; a child
    // forked from a process with a connection forgets it (leaks the copy).
    if (g_pBus && g_nBusPid != getpid()) g_pBus = nullptr;
    if (g_pBus) return g_pBus;
    if (g_uRetryAfter && NowUsec() < g_uRetryAfter) return nullptr;
    g_uRetryAfter = 0;
    sd_bus* bus = nullptr;
    // A missing or refused socket fails here at once; the handshake itself is
    // completed by the bounded flush.
    if (sd.open_user(&bus) < 0) return nullptr;
    // An exit-time flush would block the exit on a stuck bus; every post is
    // already flushed when it returns.
    sd.set_close_on_exit(bus, 0);
    g_pBus = bus;
    g_nBusPid = getpid();
    *fresh = true;
    return g_pBus;
}

enum FlushResult { FLUSH_DONE, FLUSH_FAILED, FLUSH_TIMED_OUT };

// Writes the outgoing queue (and the handshake before it) within the deadline.
FlushResult FlushBounded(const TsSdBus& sd, sd_bus* bus) {
    const uint64_t deadline = NowUsec() + kFlushDeadlineUsec;
    for (;;) {
        const int r = sd.process(bus, nullptr);
        if (r < 0) return FLUSH_FAILED;
        if (r > 0) continue;
        if (sd.is_open(bus) <= 0) return FLUSH_FAILED;
        uint64_t queued = 0;
        if (sd.get_n_queued_write(bus, &queued) < 0) return FLUSH_FAILED;
        if (queued == 0) return FLUSH_DONE;
        const uint64_t now = NowUsec();
        if (now >= deadline) return FLUSH_TIMED_OUT;
        if (sd.wait(bus, deadline - now) < 0) return FLUSH_FAILED;
    }
}

}  // namespace

// FNV-1a over the name, folded into the range Windows uses for registered
// messages. Deterministic, so every process agrees on the number of a name.
UINT TsRegisterBroadcastMessage(const char* name) {
    if (!name || !*name) return 0;
    uint32_t hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        hash ^= *p;
        hash *= 16777619u;
    }
    const UINT message = 0xC000u + static_cast<UINT>(hash % 0x4000u);
    TsMutexHold guard(&g_mtxNames);
    Names().emplace(message, name);  // the first name of a number keeps it
    return message;
}

BOOL TsPostBroadcast(UINT message, DWORD wParam, DWORD lParam) {
    (void)g_nForkHandlers;
    if (TsBroadcastHook hook = g_afnHook.load()) hook(message, wParam, lParam);

    std::string name;
    {
        TsMutexHold guard(&g_mtxNames);
        auto it = Names().find(message);
        if (it != Names().end()) name = it->second;
    }

    TsMutexHold guard(&g_mtxBus);
    // A process with no session bus (a service, a login over ssh, a test
    // sandbox) would load libsystemd only to learn that: a kept connection
    // is used as before, and otherwise a bus that cannot be there is not
    // looked for.
    if (!(g_pBus && g_nBusPid == getpid()) && !TsSessionBusMayExist()) return FALSE;
    guard.unlock();

    // The first post loads libsystemd; without it there is no bus to post on.
    const TsSdBus* sd = TsLoadSdBus();
    if (!sd) return FALSE;

    bool posted = false;
    guard.lock();
    // A kept connection may have broken since the last post (the bus went
    // away or was restarted): then the signal is sent once more on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = false;
        sd_bus* bus = Connection(*sd, &fresh);
        if (!bus) break;
        const int r =
            sd->emit_signal(bus, kObjectPath, kInterface, kMember, "suuu", name.c_str(), static_cast<uint32_t>(message),
                            static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        const FlushResult flushed = r < 0 ? FLUSH_FAILED : FlushBounded(*sd, bus);
        if (flushed == FLUSH_DONE) {
            posted = true;
            break;
        }
        // One that ran out of time is given a rest before the next try.
        DropConnection(*sd, flushed == FLUSH_TIMED_OUT);
        if (fresh || flushed == FLUSH_TIMED_OUT) break;
    }
    return posted ? TRUE : FALSE;
}

void TsSetBroadcastHook(TsBroadcastHook hook) { g_afnHook.store(hook); }
