// The watcher: turns what the platform receiver hands over into
// announcements, and either calls back at once, on the receiver's thread, or
// queues for Dispatch.
//
// A store file that changed is read again and compared, setting by setting,
// with what was read before; each setting whose value changed is delivered as
// an announcement of its own, unless the broadcast already told of it. The
// broadcast is posted after the file was written, so a change seen in a file
// is held back a moment for its broadcast to arrive; one that the watcher was
// told of (on its bus, or by a write of its own process) is not delivered a
// second time, and every other one is: another user's write, a program that
// announces nothing, a hand edit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "TolvarSettingsC.h"
#include "TolvarWatch.h"
#include "c_boundary.h"
#include "catalogue.h"
#include "files.h"
#include "ini_engine.h"
#include "settings_lock.h"
#include "watch_receiver.h"

namespace {
// How long a change seen in a file waits for its broadcast, and how long a
// broadcast covers a change of its setting seen in a file: the file event and
// the signal travel apart, either may be handled first.
const int kHoldBackMs = 100;
const int kAnnouncedCoversMs = 1000;
// More changed settings than this in one change are a store made anew.
const size_t kMostListed = 16;
// A key that is not there, as against one with an empty value.
const char kMissing[] = "\x01";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TsStore StoreOfSource(int source) {
    switch (source) {
        case TOLVAR_WATCH_FROM_IT_FILE:
            return TS_STORE_IT;
        case TOLVAR_WATCH_FROM_TOOL_FILE:
            return TS_STORE_IT_TOOL;
        case TOLVAR_WATCH_FROM_ADAPTER_FILE:
            return TS_STORE_ADAPTER;
        default:
            return TS_STORE_USER;
    }
}

// One store file as last read: whether it was there and readable, and the
// value text of each of its catalogued settings.
struct StoreView {
    bool present = false;
    bool readable = false;
    std::vector<std::string> values;
};

// What an announcement of the setting carries for that stored text.
DWORD AnnouncedValue(const TsCatalogueEntry& entry, const std::string& value) {
    if (entry.kind == SETTING_TYPE_SZ || entry.kind == SETTING_TYPE_BINARY || value == kMissing) return 0xFFFFFFFFu;
    DWORD number = 0xFFFFFFFFu;
    return TsIniParseInt(value, &number) ? number : 0xFFFFFFFFu;
}
}  // namespace

struct CTolvarWatchState {
    struct Announcement {
        DWORD setting;
        DWORD value;
        int source;
    };

    struct Watched {
        std::string path;
        int source;
        std::vector<const TsCatalogueEntry*> entries;
        StoreView seen;
        int64_t due = 0;  // when a change seen is to be looked at; 0 for none
    };

    IT_SETTING_LOC location = IT_SETTING_LOC_DEFAULT;
    std::vector<DWORD> filter;
    TOLVAR_WATCH_MODE mode = TOLVAR_WATCH_ON_THREAD;
    TOLVAR_WATCH_CALLBACK callback = nullptr;
    void* context = nullptr;
    TsWatchReceiver* receiver = nullptr;
    TsReadySignal* ready = nullptr;
    std::atomic<bool> stopped{false};
    std::string error;  // why Start failed, or why it watches the files alone; set by Start only

    std::mutex queueMutex;
    std::deque<Announcement> queue;

    // The files and what was told, shared by the receiver's thread and the
    // writes of this process.
    std::mutex seenMutex;
    std::vector<Watched> files;
    std::map<DWORD, int64_t> announced;  // setting: when a broadcast told of it
    std::map<DWORD, int64_t> fromFile;   // setting: when a file's change of it was delivered
    int64_t announcedReset = 0;          // when a 999 was told

    bool Wanted(DWORD setting) const {
        if (filter.empty() || setting == SETTINGS_RESET_NOTIFY) return true;
        return std::find(filter.begin(), filter.end(), setting) != filter.end();
    }

    void Deliver(DWORD wParam, DWORD lParam, int source) {
        if (stopped.load() || !Wanted(wParam)) return;
        if (mode == TOLVAR_WATCH_ON_THREAD) {
            callback(wParam, lParam, source, context);
            return;
        }
        std::lock_guard<std::mutex> guard(queueMutex);
        queue.push_back({wParam, lParam, source});
        TsReadySignalSet(ready);
    }

    // Told of a change: it will not be delivered again from the file. False
    // when the file brought it already: a broadcast slower than the
    // hold-back is then not delivered a second time.
    bool NoteAnnounced(DWORD wParam, bool received) {
        std::lock_guard<std::mutex> guard(seenMutex);
        const int64_t now = NowMs();
        if (received && wParam != SETTINGS_RESET_NOTIFY) {
            auto seen = fromFile.find(wParam);
            if (seen != fromFile.end() && now - seen->second <= kAnnouncedCoversMs) {
                fromFile.erase(seen);
                return false;
            }
        }
        if (wParam == SETTINGS_RESET_NOTIFY) {
            announcedReset = now;
        } else {
            announced[wParam] = now;
        }
        return true;
    }

    static StoreView Read(const Watched& w) {
        StoreView view;
        std::string bytes;
        const TsReadResult result = TsReadPlainFile(w.path.c_str(), &bytes);
        view.present = result != TS_READ_MISSING;
        if (result != TS_READ_OK) return view;
        std::string text;
        if (TsIniIsUtf16(bytes)) {
            TsIniFromUtf16(bytes, &text);
        } else {
            text.swap(bytes);
        }
        view.readable = true;
        for (const TsCatalogueEntry* entry : w.entries) {
            std::string_view value;
            view.values.push_back(TsIniFind(text, entry->section, entry->key, &value) ? std::string(value)
                                                                                      : std::string(kMissing));
        }
        return view;
    }

    // The file's changes since it was last read, as announcements, less those
    // already told. Under seenMutex.
    void Compare(Watched& w, const StoreView& now, std::vector<Announcement>* out) {
        const int64_t at = NowMs();
        const bool resetTold = at - announcedReset <= kAnnouncedCoversMs;
        const StoreView before = w.seen;
        w.seen = now;
        if (before.present != now.present || before.readable != now.readable || !now.readable) {
            // Made anew, removed, or not readable: no setting can be named.
            if ((before.present != now.present || before.readable != now.readable) && !resetTold)
                out->push_back({SETTINGS_RESET_NOTIFY, 0, w.source});
            return;
        }
        std::vector<Announcement> changed;
        for (size_t i = 0; i < w.entries.size(); ++i) {
            if (before.values[i] == now.values[i]) continue;
            const DWORD id = static_cast<DWORD>(w.entries[i]->id);
            auto told = announced.find(id);
            if (told != announced.end() && at - told->second <= kAnnouncedCoversMs) {
                announced.erase(told);
                continue;
            }
            if (resetTold) continue;
            changed.push_back({id, AnnouncedValue(*w.entries[i], now.values[i]), w.source});
        }
        if (changed.size() > kMostListed) {
            out->push_back({SETTINGS_RESET_NOTIFY, 0, w.source});
            return;
        }
        for (const Announcement& a : changed) fromFile[a.setting] = at;
        out->insert(out->end(), changed.begin(), changed.end());
    }

    // Reads the files whose hold-back is over; the milliseconds until the
    // next one is, or -1. The files are read without seenMutex: a writer of
    // this process may tell of its change (which takes seenMutex) while it
    // still holds the settings lock that the read waits for.
    int LookAtDue() {
        std::vector<size_t> due;
        int wait = -1;
        {
            std::lock_guard<std::mutex> guard(seenMutex);
            const int64_t now = NowMs();
            for (size_t i = 0; i < files.size(); ++i) {
                if (!files[i].due) continue;
                if (files[i].due > now) {
                    const int left = static_cast<int>(files[i].due - now);
                    wait = wait < 0 ? left : std::min(wait, left);
                    continue;
                }
                files[i].due = 0;
                due.push_back(i);
            }
        }
        if (due.empty()) return wait;
        // The paths and entries are fixed once the receiver runs.
        std::vector<StoreView> views;
        {
            // A store written in place is read whole.
            CSettingsLock hold;
            for (size_t i : due) views.push_back(Read(files[i]));
        }
        std::vector<Announcement> out;
        {
            std::lock_guard<std::mutex> guard(seenMutex);
            for (size_t k = 0; k < due.size(); ++k) Compare(files[due[k]], views[k], &out);
            // Old news covers nothing.
            const int64_t now = NowMs();
            for (auto* told : {&announced, &fromFile}) {
                for (auto it = told->begin(); it != told->end();) {
                    it = now - it->second > kAnnouncedCoversMs ? told->erase(it) : std::next(it);
                }
            }
        }
        for (const Announcement& a : out) Deliver(a.setting, a.value, a.source);
        return wait;
    }

    static void OnAnnounced(void* context, DWORD wParam, DWORD lParam) {
        CTolvarWatchState* self = static_cast<CTolvarWatchState*>(context);
        if (self->NoteAnnounced(wParam, true)) self->Deliver(wParam, lParam, TOLVAR_WATCH_FROM_BROADCAST);
    }

    static void OnFileTouched(void* context, int source) {
        CTolvarWatchState* self = static_cast<CTolvarWatchState*>(context);
        std::lock_guard<std::mutex> guard(self->seenMutex);
        for (Watched& w : self->files) {
            if (w.source == source && !w.due) w.due = NowMs() + kHoldBackMs;
        }
    }

    static int OnTick(void* context) { return static_cast<CTolvarWatchState*>(context)->LookAtDue(); }
};

namespace {
// The running watchers of this process, told of its own writes.
std::mutex g_mtxWatchers;
std::vector<CTolvarWatchState*>& Watchers() {
    static std::vector<CTolvarWatchState*>* watchers = new std::vector<CTolvarWatchState*>();
    return *watchers;
}

void Enlist(CTolvarWatchState* state) {
    std::lock_guard<std::mutex> guard(g_mtxWatchers);
    Watchers().push_back(state);
}

void Dismiss(CTolvarWatchState* state) {
    std::lock_guard<std::mutex> guard(g_mtxWatchers);
    std::vector<CTolvarWatchState*>& all = Watchers();
    all.erase(std::remove(all.begin(), all.end(), state), all.end());
}
}  // namespace

void TsWatchersNoteOwnChange(DWORD wParam) {
    std::lock_guard<std::mutex> guard(g_mtxWatchers);
    for (CTolvarWatchState* state : Watchers()) {
        // Only a watcher that hears the broadcast gets it; one that does not
        // learns of the change from the file.
        if (TsWatchReceiverReach(state->receiver) == TS_WATCH_REACH_ALL) state->NoteAnnounced(wParam, false);
    }
}

CTolvarWatcher::CTolvarWatcher(IT_SETTING_LOC location) : m_pState(new CTolvarWatchState()) {
    m_pState->location = location;
}

CTolvarWatcher::~CTolvarWatcher() {
    Stop();
    Dismiss(m_pState);
    TsWatchReceiverFree(m_pState->receiver);
    TsReadySignalFree(m_pState->ready);
    delete m_pState;
}

long CTolvarWatcher::SetFilter(const TOLVAR_SETTING* pSettings, unsigned long dwCount) {
    if (m_pState->receiver || m_pState->stopped.load()) return ERROR_INVALID_PARAMETER;
    if (!pSettings && dwCount > 0) return ERROR_INVALID_PARAMETER;
    m_pState->filter.clear();
    for (unsigned long i = 0; i < dwCount; ++i) m_pState->filter.push_back(static_cast<DWORD>(pSettings[i]));
    return ERROR_SUCCESS;
}

long CTolvarWatcher::Start(TOLVAR_WATCH_MODE mode, TOLVAR_WATCH_CALLBACK pCallback, void* pContext) {
    CTolvarWatchState* s = m_pState;
    if (!pCallback || s->receiver || s->stopped.load()) return ERROR_INVALID_PARAMETER;
    if (mode != TOLVAR_WATCH_ON_THREAD && mode != TOLVAR_WATCH_ON_DISPATCH) return ERROR_INVALID_PARAMETER;
    s->mode = mode;
    s->callback = pCallback;
    s->context = pContext;
    s->error.clear();
    if (mode == TOLVAR_WATCH_ON_DISPATCH && !s->ready) {
        s->ready = TsReadySignalCreate();
        if (!s->ready) {
            s->error = "cannot make the descriptor";
            return E_FAIL;
        }
    }
    // The files a settings object of this location reads and writes.
    TsStorePaths paths;
    {
        CTolvarSettings settings(s->location);
        TsGetStorePaths(settings, &paths);
    }
    const std::vector<TsWatchedFile> files = {{paths.user, TOLVAR_WATCH_FROM_USER_FILE},
                                              {paths.it, TOLVAR_WATCH_FROM_IT_FILE},
                                              {paths.itTool, TOLVAR_WATCH_FROM_TOOL_FILE},
                                              {paths.adapter, TOLVAR_WATCH_FROM_ADAPTER_FILE}};
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    {
        std::lock_guard<std::mutex> guard(s->seenMutex);
        s->files.clear();
        for (const TsWatchedFile& f : files) {
            if (f.path.empty()) continue;
            CTolvarWatchState::Watched w;
            w.path = f.path;
            w.source = f.source;
            for (size_t i = 0; i < count; ++i) {
                if (entries[i].store == StoreOfSource(f.source) && entries[i].section) w.entries.push_back(&entries[i]);
            }
            // What a later change is compared with.
            CSettingsLock hold;
            w.seen = CTolvarWatchState::Read(w);
            s->files.push_back(w);
        }
    }
    TsWatchSinks sinks = {s, CTolvarWatchState::OnAnnounced, CTolvarWatchState::OnFileTouched,
                          CTolvarWatchState::OnTick};
    std::string note;
    std::string error;
    s->receiver = TsWatchReceiverStart(TS_SETTING_CHANGED_MSG_NAME, TS_SETTINGS_LOCK_NAME, files, sinks, &note, &error);
    if (!s->receiver) {
        s->error = error;
        return E_FAIL;
    }
    s->error = note;
    Enlist(s);
    return ERROR_SUCCESS;
}

TOLVAR_WATCH_DESCRIPTOR CTolvarWatcher::GetDescriptor() const {
    if (m_pState->mode != TOLVAR_WATCH_ON_DISPATCH || !m_pState->ready) return TOLVAR_WATCH_NO_DESCRIPTOR;
    return TsReadySignalDescriptor(m_pState->ready);
}

BOOL CTolvarWatcher::Dispatch() {
    CTolvarWatchState* s = m_pState;
    if (s->mode != TOLVAR_WATCH_ON_DISPATCH || !s->ready) return s->receiver && !s->stopped.load() ? TRUE : FALSE;
    std::deque<CTolvarWatchState::Announcement> taken;
    {
        std::lock_guard<std::mutex> guard(s->queueMutex);
        taken.swap(s->queue);
        // A stopped watch stays ready, so every waiting loop wakes to see it.
        if (!s->stopped.load()) TsReadySignalClear(s->ready);
    }
    for (const CTolvarWatchState::Announcement& a : taken) {
        if (s->stopped.load()) break;
        s->callback(a.setting, a.value, a.source, s->context);
    }
    return s->receiver && !s->stopped.load() ? TRUE : FALSE;
}

void CTolvarWatcher::Stop() {
    CTolvarWatchState* s = m_pState;
    s->stopped.store(true);
    Dismiss(s);
    TsWatchReceiverStop(s->receiver);
    if (s->ready) {
        std::lock_guard<std::mutex> guard(s->queueMutex);
        TsReadySignalSet(s->ready);
    }
}

int CTolvarWatcher::GetStatus() const {
    const CTolvarWatchState* s = m_pState;
    if (!s->receiver || s->stopped.load()) return TOLVAR_WATCH_NOT_RUNNING;
    switch (TsWatchReceiverReach(s->receiver)) {
        case TS_WATCH_REACH_ALL:
            return TOLVAR_WATCH_RECEIVING;
        case TS_WATCH_REACH_RECONNECTING:
            return TOLVAR_WATCH_RECONNECTING;
        default:
            return TOLVAR_WATCH_FILES_ONLY;
    }
}

const char* CTolvarWatcher::GetErrorText() const {
    // Fixed texts for what changes after Start, so a pointer handed out stays
    // good while the receiver's thread moves on.
    switch (GetStatus()) {
        case TOLVAR_WATCH_RECEIVING:
            return "";
        case TOLVAR_WATCH_RECONNECTING:
            return "the session bus was lost; connecting again (the store files are still watched)";
        default:
            return m_pState->error.c_str();
    }
}

// The C interface of the watcher.
struct TOLVAR_WATCH_OBJECT {
    explicit TOLVAR_WATCH_OBJECT(IT_SETTING_LOC location) : watcher(location) {}
    CTolvarWatcher watcher;
};

extern "C" {

TOLVAR_LONG TOLVAR_CALL TolvarWatchOpen(int nLocation, HTOLVARWATCH* phWatch) {
    if (!phWatch) return ERROR_INVALID_PARAMETER;
    *phWatch = nullptr;
    return TsGuarded([&] {
        *phWatch = new TOLVAR_WATCH_OBJECT(static_cast<IT_SETTING_LOC>(nLocation));
        return ERROR_SUCCESS;
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarWatchSetFilter(HTOLVARWATCH hWatch, const int* pnSettings, DWORD dwCount) {
    if (!hWatch || (!pnSettings && dwCount > 0)) return ERROR_INVALID_PARAMETER;
    return TsGuarded([&] {
        std::vector<TOLVAR_SETTING> settings;
        for (DWORD i = 0; i < dwCount; ++i) settings.push_back(static_cast<TOLVAR_SETTING>(pnSettings[i]));
        return hWatch->watcher.SetFilter(settings.data(), dwCount);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarWatchStart(HTOLVARWATCH hWatch, int nMode, TOLVAR_WATCH_CALLBACK pCallback,
                                         void* pContext) {
    if (!hWatch) return ERROR_INVALID_PARAMETER;
    return TsGuarded([&] { return hWatch->watcher.Start(static_cast<TOLVAR_WATCH_MODE>(nMode), pCallback, pContext); });
}

TOLVAR_WATCH_DESCRIPTOR TOLVAR_CALL TolvarWatchGetDescriptor(HTOLVARWATCH hWatch) {
    return hWatch ? hWatch->watcher.GetDescriptor() : TOLVAR_WATCH_NO_DESCRIPTOR;
}

TOLVAR_BOOL TOLVAR_CALL TolvarWatchDispatch(HTOLVARWATCH hWatch) {
    if (!hWatch) return FALSE;
    // A dispatch that ran out of memory delivered nothing: FALSE, as for no event.
    return TsGuarded([&] { return static_cast<long>(hWatch->watcher.Dispatch()); }) == TRUE ? TRUE : FALSE;
}

void TOLVAR_CALL TolvarWatchStop(HTOLVARWATCH hWatch) {
    if (hWatch) hWatch->watcher.Stop();
}

int TOLVAR_CALL TolvarWatchGetStatus(HTOLVARWATCH hWatch) {
    return hWatch ? hWatch->watcher.GetStatus() : TOLVAR_WATCH_NOT_RUNNING;
}

const char* TOLVAR_CALL TolvarWatchGetErrorText(HTOLVARWATCH hWatch) {
    return hWatch ? hWatch->watcher.GetErrorText() : "";
}

void TOLVAR_CALL TolvarWatchClose(HTOLVARWATCH hWatch) { delete hWatch; }

}  // extern "C"
