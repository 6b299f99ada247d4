// The receiver on Windows: a hidden top-level window on a thread of its own
// receives the registered broadcast message (posts to HWND_BROADCAST reach
// every top-level window, visible or not; a message-only window gets none),
// and a change notification on each store folder wakes the same thread.
//
// Any change in a store folder (the library's replacement moved over a store,
// a file written in place, an editor, a removal) hands over every store
// of that folder; the watcher reads them and finds what changed, so nothing
// here needs to know who wrote.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "watch_receiver.h"

namespace {
const DWORD kChangeFilter = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE;

std::string FolderOf(const std::string& path) {
    size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
}

bool Open(HANDLE change) { return change && change != INVALID_HANDLE_VALUE; }
}  // namespace

void TsNoteStoreWritten(const char*) {}

struct TsWatchReceiver {
    struct Watched {
        std::string folder;
        int source;
        HANDLE change;
    };

    std::string messageName;
    std::vector<Watched> files;
    TsWatchSinks sinks = {};
    UINT message = 0;
    HANDLE stopEvent = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> reach{TS_WATCH_REACH_ALL};
    char className[64] = {0};

    // Start-up handshake with the thread.
    std::mutex startMutex;
    std::condition_variable startDone;
    bool finished = false;
    std::string startNote;

    ~TsWatchReceiver() {
        for (Watched& w : files) {
            if (Open(w.change)) FindCloseChangeNotification(w.change);
        }
        if (stopEvent) CloseHandle(stopEvent);
    }

    // Opens the notification of every folder that has none yet and exists
    // now; a folder found only now has its stores looked at.
    void WatchFolders(bool lookAtNew) {
        for (Watched& w : files) {
            if (Open(w.change)) continue;
            // Files in one folder share its notification.
            bool shared = false;
            for (const Watched& other : files)
                shared = shared || (&other != &w && other.folder == w.folder && Open(other.change));
            if (shared) continue;
            w.change = FindFirstChangeNotificationA(w.folder.c_str(), FALSE, kChangeFilter);
            if (lookAtNew && Open(w.change)) Touch(w.folder);
        }
    }

    void Touch(const std::string& folder) {
        for (const Watched& w : files) {
            if (stopping.load()) return;
            if (w.folder == folder) sinks.fileTouched(sinks.context, w.source);
        }
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE) {
            const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        TsWatchReceiver* self = reinterpret_cast<TsWatchReceiver*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && self->message != 0 && msg == self->message) {
            if (!self->stopping.load()) {
                self->sinks.announced(self->sinks.context, static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
                self->WatchFolders(true);
            }
            return 0;
        }
        return DefWindowProcA(window, msg, wParam, lParam);
    }

    void Finish(const std::string& note) {
        std::lock_guard<std::mutex> guard(startMutex);
        finished = true;
        startNote = note;
        startDone.notify_all();
    }

    // The hidden window the broadcast is posted to; null, with *why, when it
    // cannot be made (no window station or desktop, as for a service).
    HWND MakeWindow(HINSTANCE instance, std::string* why) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className;
        if (!RegisterClassA(&windowClass)) {
            *why = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
            return nullptr;
        }
        // Never shown: WS_VISIBLE is not set and ShowWindow is never called.
        HWND window = CreateWindowExA(0, className, "TolvarSettings watch", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                      instance, this);
        if (!window) {
            *why = "cannot create the receiving window (error " + std::to_string(GetLastError()) + ")";
            UnregisterClassA(className, instance);
        }
        return window;
    }

    // A folder's change notification fired: it is armed again, or closed
    // when it cannot be (WatchFolders opens a new one), and the folder's
    // stores are handed over.
    void FolderChanged(HANDLE change, const std::string& folder) {
        if (!FindNextChangeNotification(change)) {
            for (Watched& w : files) {
                if (w.change == change) {
                    FindCloseChangeNotification(w.change);
                    w.change = nullptr;
                }
            }
        }
        Touch(folder);
        WatchFolders(true);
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
        std::string why;
        HWND window = MakeWindow(instance, &why);
        if (!window) reach.store(TS_WATCH_REACH_FILES);
        WatchFolders(false);
        Finish(window ? std::string() : why + "; watching the store files alone");
        while (!stopping.load()) {
            HANDLE handles[MAXIMUM_WAIT_OBJECTS];
            std::string folders[MAXIMUM_WAIT_OBJECTS];
            DWORD count = 0;
            handles[count++] = stopEvent;
            for (const Watched& w : files) {
                if (!Open(w.change) || count >= MAXIMUM_WAIT_OBJECTS - 1) continue;
                folders[count] = w.folder;
                handles[count++] = w.change;
            }
            const int wait = sinks.tick(sinks.context);
            const DWORD timeout = wait < 0 ? INFINITE : static_cast<DWORD>(wait);
            DWORD woken = MsgWaitForMultipleObjects(count, handles, FALSE, timeout, QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0) break;
            if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + count) {
                const DWORD i = woken - WAIT_OBJECT_0;
                FolderChanged(handles[i], folders[i]);
                continue;
            }
            if (woken == WAIT_FAILED) break;
            if (woken == WAIT_TIMEOUT) {
                // A folder that was missing may be there now.
                WatchFolders(true);
                continue;
            }
            DispatchMessages();
        }
        if (window) {
            DestroyWindow(window);
            UnregisterClassA(className, instance);
        }
    }
};

TsWatchReceiver* TsWatchReceiverStart(const char* messageName, const char*, const std::vector<TsWatchedFile>& files,
                                      const TsWatchSinks& sinks, std::string* note, std::string* error) {
    TsWatchReceiver* r = new TsWatchReceiver();
    r->messageName = messageName;
    r->sinks = sinks;
    r->message = RegisterWindowMessageA(messageName);
    r->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!r->message || !r->stopEvent) {
        *error = "cannot prepare the receiver (error " + std::to_string(GetLastError()) + ")";
        delete r;
        return nullptr;
    }
    wsprintfA(r->className, "TolvarSettingsWatch%p", static_cast<void*>(r));
    for (const TsWatchedFile& f : files) {
        if (f.path.empty()) continue;
        r->files.push_back({FolderOf(f.path), f.source, nullptr});
    }
    r->thread = std::thread([r]() { r->Run(); });
    {
        std::unique_lock<std::mutex> lock(r->startMutex);
        r->startDone.wait(lock, [r]() { return r->finished; });
        *note = r->startNote;
    }
    return r;
}

int TsWatchReceiverReach(const TsWatchReceiver* receiver) {
    return receiver ? receiver->reach.load() : TS_WATCH_REACH_FILES;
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
