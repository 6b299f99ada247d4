// The receiver on POSIX: the SettingChanged signal on a session-bus
// connection of its own, and inotify on the folders of the store files, both
// polled by one thread beside an eventfd that asks it to end.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "atomic_file_posix.h"
#include "sdbus_loader.h"
#include "watch_receiver.h"

namespace {
const char kObjectPath[] = "/org/tolvar/Settings";
const char kInterface[] = "org.tolvar.Settings1";
const char kMember[] = "SettingChanged";
const uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The library replaces a store by renaming its temporary file over it.
bool IsLibraryTemporary(const std::string& from, const std::string& target) { return TsIsTempNameOf(from, target); }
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
    TsWatchSink sink = nullptr;
    void* context = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool busAlive = true;
    // The source name of the last rename seen, by its cookie.
    uint32_t moveCookie = 0;
    std::string moveFrom;

    ~TsWatchReceiver() {
        if (sd) {
            sd->slot_unref(slot);
            sd->unref(bus);
        }
        if (inotifyFd >= 0) close(inotifyFd);
        if (stopFd >= 0) close(stopFd);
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
        self->sink(self->context, static_cast<DWORD>(wParam), static_cast<DWORD>(lParam), 0);
        // A store folder made by a repair can be watched from now on.
        self->WatchFolders();
        return 0;
    }

    // Reports each store changed by another program once per batch of events.
    void DrainInotify() {
        alignas(struct inotify_event) char buffer[8192];
        std::vector<int> changed;
        for (;;) {
            ssize_t n = read(inotifyFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + e->len;
                const std::string name = e->len ? std::string(e->name) : std::string();
                if (e->mask & IN_MOVED_FROM) {
                    moveCookie = e->cookie;
                    moveFrom = name;
                }
                for (const Watched& w : files) {
                    if (w.wd != e->wd || w.name != name) continue;
                    const bool ours =
                        (e->mask & IN_MOVED_TO) && e->cookie == moveCookie && IsLibraryTemporary(moveFrom, w.name);
                    bool seen = false;
                    for (int s : changed) seen = seen || s == w.source;
                    if (!ours && !seen) changed.push_back(w.source);
                }
                if (e->mask & IN_IGNORED) {
                    for (Watched& w : files) {
                        if (w.wd == e->wd) w.wd = -1;
                    }
                }
            }
        }
        WatchFolders();
        for (int source : changed) {
            if (stopping.load()) return;
            sink(context, 999, 0, source);
        }
    }

    void Run() {
        while (!stopping.load()) {
            int r = busAlive ? sd->process(bus, nullptr) : 0;
            // A bus that went away carries nothing more; the files are still
            // watched.
            if (r < 0) busAlive = false;
            if (r > 0) continue;
            struct pollfd fds[3];
            fds[0].fd = stopFd;
            fds[0].events = POLLIN;
            fds[1].fd = inotifyFd;
            fds[1].events = POLLIN;
            fds[2].fd = busAlive ? sd->get_fd(bus) : -1;
            r = busAlive ? sd->get_events(bus) : 0;
            fds[2].events = static_cast<short>(r > 0 ? r : POLLIN);
            uint64_t until = 0;
            int timeout = -1;
            // A pending bus timer (the connection's own) is served soon.
            if (busAlive && sd->get_timeout(bus, &until) > 0 && until != UINT64_MAX) timeout = 100;
            if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) DrainInotify();
        }
    }
};

TsWatchReceiver* TsWatchReceiverStart(const char* messageName, const char*, const std::vector<TsWatchedFile>& files,
                                      TsWatchSink sink, void* context, std::string* error) {
    const char* missing = nullptr;
    const TsSdBus* sd = TsLoadSdBus(&missing);
    if (!sd) {
        *error = missing ? missing : "libsystemd cannot be loaded";
        return nullptr;
    }
    TsWatchReceiver* r = new TsWatchReceiver();
    r->sd = sd;
    r->messageName = messageName;
    r->sink = sink;
    r->context = context;
    int rc = sd->open_user(&r->bus);
    if (rc < 0) {
        *error = std::string("no session bus: ") + strerror(-rc);
        delete r;
        return nullptr;
    }
    // Synchronous: once it returns the bus routes the signal here.
    rc = sd->match_signal(r->bus, &r->slot, nullptr, kObjectPath, kInterface, kMember, TsWatchReceiver::OnSignal, r);
    if (rc < 0) {
        *error = std::string("cannot subscribe to the change signal: ") + strerror(-rc);
        delete r;
        return nullptr;
    }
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
    r->thread = std::thread([r]() { r->Run(); });
    return r;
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
