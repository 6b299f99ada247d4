// The receiver on Windows: a hidden top-level window on a thread of its own
// receives the registered broadcast message (posts to HWND_BROADCAST reach
// every top-level window, visible or not; a message-only window gets none),
// and a change notification on each store folder wakes the same thread.
//
// A change notification says that a store file changed, not who changed it
// (a library write is a rename of a copy over it, as another program's could
// be). Every library write records, under the settings lock,
// the size and time it left the file with in a small shared table; a file
// found in any other state was changed by another program.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lock.h"
#include "watch_receiver.h"

namespace {
const char kLedgerName[] = "TOLVAR_SETTINGS_STORE_STAMPS";
const DWORD kLedgerSlots = 16;
const DWORD kChangeFilter = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE;

struct Stamp {
    DWORD present;
    DWORD sizeLow;
    DWORD sizeHigh;
    FILETIME written;
};

struct LedgerEntry {
    DWORD pathHash;
    Stamp stamp;
};

struct Ledger {
    DWORD next;
    LedgerEntry entries[kLedgerSlots];
};

// Case-blind, since Windows paths are.
DWORD PathHash(const char* path) {
    DWORD hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        unsigned char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c == '/') c = '\\';
        hash = (hash ^ c) * 16777619u;
    }
    return hash ? hash : 1;
}

Stamp StampOf(const char* path) {
    Stamp stamp = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        stamp.present = 1;
        stamp.sizeLow = data.nFileSizeLow;
        stamp.sizeHigh = data.nFileSizeHigh;
        stamp.written = data.ftLastWriteTime;
    }
    return stamp;
}

bool SameStamp(const Stamp& a, const Stamp& b) {
    return a.present == b.present && a.sizeLow == b.sizeLow && a.sizeHigh == b.sizeHigh &&
           a.written.dwLowDateTime == b.written.dwLowDateTime && a.written.dwHighDateTime == b.written.dwHighDateTime;
}

std::string FolderOf(const std::string& path) {
    size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
}
}  // namespace

// Only while a receiver exists does the table: without one, nobody asks.
void TsNoteStoreWritten(const char* path) {
    if (!path || !*path) return;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, kLedgerName);
    if (!mapping) return;
    Ledger* ledger = static_cast<Ledger*>(MapViewOfFile(mapping, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, sizeof(Ledger)));
    if (ledger) {
        const DWORD hash = PathHash(path);
        DWORD slot = kLedgerSlots;
        for (DWORD i = 0; i < kLedgerSlots; ++i) {
            if (ledger->entries[i].pathHash == hash) slot = i;
        }
        if (slot == kLedgerSlots) {
            slot = ledger->next % kLedgerSlots;
            ledger->next = (slot + 1) % kLedgerSlots;
        }
        ledger->entries[slot].pathHash = hash;
        ledger->entries[slot].stamp = StampOf(path);
        UnmapViewOfFile(ledger);
    }
    CloseHandle(mapping);
}

struct TsWatchReceiver {
    struct Watched {
        std::string path;
        std::string folder;
        int source;
        Stamp seen;
        HANDLE change;
    };

    std::string messageName;
    std::string lockName;
    std::vector<Watched> files;
    TsWatchSink sink = nullptr;
    void* context = nullptr;
    UINT message = 0;
    HANDLE stopEvent = nullptr;
    HANDLE ledgerMapping = nullptr;
    Ledger* ledger = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    char className[64] = {0};

    // Start-up handshake with the thread.
    std::mutex startMutex;
    std::condition_variable startDone;
    bool started = false;
    std::string startError;

    ~TsWatchReceiver() {
        for (Watched& w : files) {
            if (w.change && w.change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(w.change);
        }
        if (ledger) UnmapViewOfFile(ledger);
        if (ledgerMapping) CloseHandle(ledgerMapping);
        if (stopEvent) CloseHandle(stopEvent);
    }

    void WatchFolders() {
        for (Watched& w : files) {
            if (w.change && w.change != INVALID_HANDLE_VALUE) continue;
            // Files in one folder share its notification.
            HANDLE shared = nullptr;
            for (const Watched& other : files) {
                if (&other != &w && other.folder == w.folder && other.change && other.change != INVALID_HANDLE_VALUE)
                    shared = other.change;
            }
            if (shared) continue;
            w.change = FindFirstChangeNotificationA(w.folder.c_str(), FALSE, kChangeFilter);
        }
    }

    // Whether the file's present state is what the library's last write left.
    bool WrittenByLibrary(const Watched& w, const Stamp& now) const {
        const DWORD hash = PathHash(w.path.c_str());
        for (DWORD i = 0; i < kLedgerSlots; ++i) {
            if (ledger->entries[i].pathHash == hash) return SameStamp(ledger->entries[i].stamp, now);
        }
        return false;
    }

    // Compares every file of the folder with what was seen last, under the
    // settings lock, so no library write is half done meanwhile.
    void CheckFolder(const std::string& folder) {
        std::vector<int> changed;
        TsLockHandle hold = TsNamedLockAcquire(lockName.c_str());
        for (Watched& w : files) {
            if (w.folder != folder) continue;
            const Stamp now = StampOf(w.path.c_str());
            if (SameStamp(now, w.seen)) continue;
            w.seen = now;
            if (!WrittenByLibrary(w, now)) changed.push_back(w.source);
        }
        if (hold) TsNamedLockRelease(hold);
        for (int source : changed) {
            if (stopping.load()) return;
            sink(context, 999, 0, source);
        }
    }

    void SeeAll() {
        TsLockHandle hold = TsNamedLockAcquire(lockName.c_str());
        for (Watched& w : files) w.seen = StampOf(w.path.c_str());
        if (hold) TsNamedLockRelease(hold);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        TsWatchReceiver* self = reinterpret_cast<TsWatchReceiver*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && self->message != 0 && msg == self->message) {
            if (!self->stopping.load()) {
                self->sink(self->context, static_cast<DWORD>(wParam), static_cast<DWORD>(lParam), 0);
                self->WatchFolders();
            }
            return 0;
        }
        return DefWindowProcA(window, msg, wParam, lParam);
    }

    void Finish(bool ok, const std::string& error) {
        std::lock_guard<std::mutex> guard(startMutex);
        started = ok;
        startError = error;
        startDone.notify_all();
    }

    // The hidden window the broadcast is posted to; null, with the start
    // reported failed, when it cannot be made.
    HWND MakeWindow(HINSTANCE instance) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className;
        if (!RegisterClassA(&windowClass)) {
            Finish(false, "cannot register the window class (error " + std::to_string(GetLastError()) + ")");
            return nullptr;
        }
        // Never shown: WS_VISIBLE is not set and ShowWindow is never called.
        HWND window = CreateWindowExA(0, className, "TolvarSettings watch", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                      instance, this);
        if (!window) {
            Finish(false, "cannot create the receiving window (error " + std::to_string(GetLastError()) + ")");
            UnregisterClassA(className, instance);
        }
        return window;
    }

    // A folder's change notification fired: it is armed again, or closed
    // when it cannot be (WatchFolders opens a new one), and the folder's
    // files are looked at.
    void FolderChanged(HANDLE change, const std::string& folder) {
        if (!FindNextChangeNotification(change)) {
            for (Watched& w : files) {
                if (w.change == change) {
                    FindCloseChangeNotification(w.change);
                    w.change = nullptr;
                }
            }
        }
        CheckFolder(folder);
        WatchFolders();
    }

    void DispatchMessages() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    void Run() {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        HWND window = MakeWindow(instance);
        if (!window) return;
        WatchFolders();
        SeeAll();
        Finish(true, std::string());
        while (!stopping.load()) {
            HANDLE handles[MAXIMUM_WAIT_OBJECTS];
            std::string folders[MAXIMUM_WAIT_OBJECTS];
            DWORD count = 0;
            handles[count++] = stopEvent;
            for (const Watched& w : files) {
                if (!w.change || w.change == INVALID_HANDLE_VALUE || count >= MAXIMUM_WAIT_OBJECTS - 1) continue;
                folders[count] = w.folder;
                handles[count++] = w.change;
            }
            DWORD woken = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0) break;
            if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + count) {
                const DWORD i = woken - WAIT_OBJECT_0;
                FolderChanged(handles[i], folders[i]);
                continue;
            }
            if (woken == WAIT_FAILED) break;
            DispatchMessages();
        }
        DestroyWindow(window);
        UnregisterClassA(className, instance);
    }
};

TsWatchReceiver* TsWatchReceiverStart(const char* messageName, const char* lockName,
                                      const std::vector<TsWatchedFile>& files, TsWatchSink sink, void* context,
                                      std::string* error) {
    TsWatchReceiver* r = new TsWatchReceiver();
    r->messageName = messageName;
    r->lockName = lockName;
    r->sink = sink;
    r->context = context;
    r->message = RegisterWindowMessageA(messageName);
    r->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    r->ledgerMapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Ledger), kLedgerName);
    if (r->ledgerMapping) {
        r->ledger =
            static_cast<Ledger*>(MapViewOfFile(r->ledgerMapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Ledger)));
    }
    if (!r->message || !r->stopEvent || !r->ledger) {
        *error = "cannot prepare the receiver (error " + std::to_string(GetLastError()) + ")";
        delete r;
        return nullptr;
    }
    wsprintfA(r->className, "TolvarSettingsWatch%p", static_cast<void*>(r));
    for (const TsWatchedFile& f : files) {
        if (f.path.empty()) continue;
        r->files.push_back({f.path, FolderOf(f.path), f.source, Stamp(), nullptr});
    }
    r->thread = std::thread([r]() { r->Run(); });
    bool ok;
    {
        std::unique_lock<std::mutex> lock(r->startMutex);
        r->startDone.wait(lock, [r]() { return r->started || !r->startError.empty(); });
        ok = r->started;
        *error = r->startError;
    }
    if (!ok) {
        r->thread.join();
        delete r;
        return nullptr;
    }
    return r;
}

void TsWatchReceiverStop(TsWatchReceiver* receiver) {
    if (!receiver) return;
    receiver->stopping.store(true);
    SetEvent(receiver->stopEvent);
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

struct TsReadySignal {
    HANDLE event;
};

TsReadySignal* TsReadySignalCreate() {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) return nullptr;
    return new TsReadySignal{event};
}

void TsReadySignalFree(TsReadySignal* signal) {
    if (!signal) return;
    CloseHandle(signal->event);
    delete signal;
}

void TsReadySignalSet(TsReadySignal* signal) { SetEvent(signal->event); }
void TsReadySignalClear(TsReadySignal* signal) { ResetEvent(signal->event); }
TOLVAR_WATCH_DESCRIPTOR TsReadySignalDescriptor(const TsReadySignal* signal) {
    return signal ? static_cast<TOLVAR_WATCH_DESCRIPTOR>(signal->event) : TOLVAR_WATCH_NO_DESCRIPTOR;
}
