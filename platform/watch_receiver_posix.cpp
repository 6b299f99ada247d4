// The receiver on POSIX: the SettingChanged signal on a session-bus
// connection of its own, and inotify on the folders of the store files, both
// polled by one thread beside an eventfd that asks it to end. A bus that goes
// away is tried again with a growing pause; the files are watched throughout.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "sdbus_loader.h"
#include "watch_receiver.h"

namespace {
const char kObjectPath[] = "/org/tolvar/Settings";
const char kInterface[] = "org.tolvar.Settings1";
const char kMember[] = "SettingChanged";
const uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
// The pause before the first try of a lost bus, doubled after each failed
// try up to the last: a restarted bus is back within a second, a bus that
// is gone for good costs one connect attempt every few seconds.
const int kFirstRetryMs = 200;
const int kLastRetryMs = 5000;

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
}  // namespace

struct TsWatchReceiver {
    struct Watched {
        std::string folder;
        std::string name;
        int source;
        int wd;
    };

    const TsSdBus* sd = nullptr;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int inotifyFd = -1;
    int stopFd = -1;
    std::string messageName;
    std::vector<Watched> files;
    TsWatchSinks sinks = {};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> reach{TS_WATCH_REACH_ALL};
    // Set once a connection was lost: its return is announced as a 999.
    bool lostOnce = false;
    int retryMs = kFirstRetryMs;
    uint64_t retryAt = 0;

    ~TsWatchReceiver() {
        Disconnect();
        if (inotifyFd >= 0) close(inotifyFd);
        if (stopFd >= 0) close(stopFd);
    }

    void Disconnect() {
        if (!sd) return;
        sd->slot_unref(slot);
        slot = nullptr;
        if (bus) {
            sd->close(bus);
            sd->unref(bus);
        }
        bus = nullptr;
    }

    // A connection with the signal's match in place, or false with why.
    bool Connect(std::string* why) {
        if (!sd) return false;
        int rc = sd->open_user(&bus);
        if (rc < 0) {
            bus = nullptr;
            if (why) *why = std::string("no session bus: ") + strerror(-rc);
            return false;
        }
        // Synchronous: once it returns the bus routes the signal here.
        rc = sd->match_signal(bus, &slot, nullptr, kObjectPath, kInterface, kMember, TsWatchReceiver::OnSignal, this);
        if (rc < 0) {
            if (why) *why = std::string("cannot subscribe to the change signal: ") + strerror(-rc);
            Disconnect();
            return false;
        }
        return true;
    }

    void Lost() {
        Disconnect();
        lostOnce = true;
        reach.store(TS_WATCH_REACH_RECONNECTING);
        retryMs = kFirstRetryMs;
        retryAt = NowMs() + static_cast<uint64_t>(retryMs);
    }

    void TryAgain() {
        if (Connect(nullptr)) {
            reach.store(TS_WATCH_REACH_ALL);
            retryMs = kFirstRetryMs;
            // Whatever was announced while no bus carried it is lost.
            if (lostOnce && !stopping.load()) sinks.announced(sinks.context, 999, 0);
            return;
        }
        retryMs = std::min(retryMs * 2, kLastRetryMs);
        retryAt = NowMs() + static_cast<uint64_t>(retryMs);
    }

    // Adds a watch on every folder that has none yet and exists now.
    void WatchFolders() {
        for (Watched& w : files) {
            if (w.wd >= 0) continue;
            w.wd = inotify_add_watch(inotifyFd, w.folder.c_str(), kFileEvents | IN_ONLYDIR);
        }
    }

    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        TsWatchReceiver* self = static_cast<TsWatchReceiver*>(userdata);
        if (self->stopping.load()) return 0;
        const char* name = nullptr;
        uint32_t message = 0, wParam = 0, lParam = 0;
        if (self->sd->message_read(m, "suuu", &name, &message, &wParam, &lParam) < 0) return 0;
        // Other names may share the interface and even the number.
        if (!name || self->messageName != name) return 0;
        self->sinks.announced(self->sinks.context, static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
        // A store folder made by a repair can be watched from now on.
        self->WatchFolders();
        return 0;
    }

    // Hands over each store named by a batch of events once. Only the store
    // names count: the lock files and temporary files beside them do not.
    void DrainInotify() {
        alignas(struct inotify_event) char buffer[8192];
        std::vector<int> touched;
        auto touch = [&touched](int source) {
            if (std::find(touched.begin(), touched.end(), source) == touched.end()) touched.push_back(source);
        };
        for (;;) {
            ssize_t n = read(inotifyFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + e->len;
                // Events were dropped: any store may have changed unseen.
                if (e->mask & IN_Q_OVERFLOW) {
                    for (const Watched& w : files) touch(w.source);
                    continue;
                }
                const std::string name = e->len ? std::string(e->name) : std::string();
                for (const Watched& w : files) {
                    if (w.wd == e->wd && w.name == name) touch(w.source);
                }
                if (e->mask & IN_IGNORED) {
                    for (Watched& w : files) {
                        if (w.wd == e->wd) {
                            w.wd = -1;
                            touch(w.source);
                        }
                    }
                }
            }
        }
        // A folder made since is watched now, and what it holds is looked at.
        for (Watched& w : files) {
            if (w.wd >= 0) continue;
            w.wd = inotify_add_watch(inotifyFd, w.folder.c_str(), kFileEvents | IN_ONLYDIR);
            if (w.wd >= 0) touch(w.source);
        }
        for (int source : touched) {
            if (stopping.load()) return;
            sinks.fileTouched(sinks.context, source);
        }
    }

    void Run() {
        while (!stopping.load()) {
            int r = bus ? sd->process(bus, nullptr) : 0;
            if (r < 0) {
                Lost();
                r = 0;
            }
            if (r > 0) continue;
            if (!bus && retryAt && NowMs() >= retryAt) TryAgain();
            struct pollfd fds[3];
            fds[0].fd = stopFd;
            fds[0].events = POLLIN;
            fds[1].fd = inotifyFd;
            fds[1].events = POLLIN;
            fds[2].fd = bus ? sd->get_fd(bus) : -1;
            r = bus ? sd->get_events(bus) : 0;
            fds[2].events = static_cast<short>(r > 0 ? r : POLLIN);
            fds[2].revents = 0;
            int timeout = sinks.tick(sinks.context);
            uint64_t until = 0;
            // A pending bus timer (the connection's own) is served soon.
            if (bus && sd->get_timeout(bus, &until) > 0 && until != UINT64_MAX) timeout = Sooner(timeout, 100);
            if (!bus && retryAt) {
                const uint64_t now = NowMs();
                timeout = Sooner(timeout, retryAt > now ? static_cast<int>(retryAt - now) : 0);
            }
            if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) DrainInotify();
            // A broken connection says so on the next process.
        }
    }

    static int Sooner(int a, int b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); }
};

TsWatchReceiver* TsWatchReceiverStart(const char* messageName, const char*, const std::vector<TsWatchedFile>& files,
                                      const TsWatchSinks& sinks, std::string* note, std::string* error) {
    TsWatchReceiver* r = new TsWatchReceiver();
    r->messageName = messageName;
    r->sinks = sinks;
    r->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    r->stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (r->inotifyFd < 0 || r->stopFd < 0) {
        *error = std::string("cannot watch the store files: ") + strerror(errno);
        delete r;
        return nullptr;
    }
    for (const TsWatchedFile& f : files) {
        if (f.path.empty()) continue;
        r->files.push_back({FolderOf(f.path), NameOf(f.path), f.source, -1});
    }
    r->WatchFolders();
    // Without a bus the files still tell of every change; a bus that comes
    // later is joined (libsystemd that is missing stays missing).
    const char* missing = nullptr;
    r->sd = TsLoadSdBus(&missing);
    std::string why;
    if (!r->sd) {
        why = missing ? missing : "libsystemd cannot be loaded";
    } else if (!r->Connect(&why)) {
        r->retryAt = NowMs() + kLastRetryMs;
        r->retryMs = kLastRetryMs;
    }
    if (!why.empty()) {
        r->reach.store(TS_WATCH_REACH_FILES);
        *note = why + "; watching the store files alone";
    }
    r->thread = std::thread([r]() { r->Run(); });
    return r;
}

int TsWatchReceiverReach(const TsWatchReceiver* receiver) {
    return receiver ? receiver->reach.load() : TS_WATCH_REACH_FILES;
}

void TsWatchReceiverStop(TsWatchReceiver* receiver) {
    if (!receiver) return;
    receiver->stopping.store(true);
    const uint64_t one = 1;
    ssize_t ignored = write(receiver->stopFd, &one, sizeof one);
    (void)ignored;
    if (receiver->thread.joinable() && receiver->thread.get_id() != std::this_thread::get_id()) {
        receiver->thread.join();
    }
}

void TsWatchReceiverFree(TsWatchReceiver* receiver) {
    if (!receiver) return;
    TsWatchReceiverStop(receiver);
    if (receiver->thread.joinable()) {
        // Freed from its own sink: the thread still runs; let it end alone.
        receiver->thread.detach();
        return;
    }
    delete receiver;
}

void TsNoteStoreWritten(const char*) {}

struct TsReadySignal {
    int fd;
};

TsReadySignal* TsReadySignalCreate() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return new TsReadySignal{fd};
}

void TsReadySignalFree(TsReadySignal* signal) {
    if (!signal) return;
    close(signal->fd);
    delete signal;
}

void TsReadySignalSet(TsReadySignal* signal) {
    const uint64_t one = 1;
    ssize_t ignored = write(signal->fd, &one, sizeof one);
    (void)ignored;
}

void TsReadySignalClear(TsReadySignal* signal) {
    uint64_t value = 0;
    ssize_t ignored = read(signal->fd, &value, sizeof value);
    (void)ignored;
}

TOLVAR_WATCH_DESCRIPTOR TsReadySignalDescriptor(const TsReadySignal* signal) {
    return signal ? signal->fd : TOLVAR_WATCH_NO_DESCRIPTOR;
}
