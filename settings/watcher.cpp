// The watcher: filters what the platform receiver hands over and either
// calls back at once, on the receiver's thread, or queues for Dispatch.
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "TolvarSettingsC.h"
#include "TolvarWatch.h"
#include "c_boundary.h"
#include "settings_lock.h"
#include "watch_receiver.h"

struct CTolvarWatchState {
    struct Announcement {
        DWORD setting;
        DWORD value;
        int source;
    };

    IT_SETTING_LOC location = IT_SETTING_LOC_DEFAULT;
    std::vector<DWORD> filter;
    TOLVAR_WATCH_MODE mode = TOLVAR_WATCH_ON_THREAD;
    TOLVAR_WATCH_CALLBACK callback = nullptr;
    void* context = nullptr;
    TsWatchReceiver* receiver = nullptr;
    TsReadySignal* ready = nullptr;
    std::atomic<bool> stopped{false};
    std::string error;

    std::mutex queueMutex;
    std::deque<Announcement> queue;

    bool Wanted(DWORD setting) const {
        if (filter.empty() || setting == SETTINGS_RESET_NOTIFY) return true;
        return std::find(filter.begin(), filter.end(), setting) != filter.end();
    }

    static void Sink(void* context, DWORD wParam, DWORD lParam, int source) {
        CTolvarWatchState* self = static_cast<CTolvarWatchState*>(context);
        if (self->stopped.load() || !self->Wanted(wParam)) return;
        if (self->mode == TOLVAR_WATCH_ON_THREAD) {
            self->callback(wParam, lParam, source, self->context);
            return;
        }
        std::lock_guard<std::mutex> guard(self->queueMutex);
        self->queue.push_back({wParam, lParam, source});
        TsReadySignalSet(self->ready);
    }
};

CTolvarWatcher::CTolvarWatcher(IT_SETTING_LOC location) : m_pState(new CTolvarWatchState()) {
    m_pState->location = location;
}

CTolvarWatcher::~CTolvarWatcher() {
    Stop();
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
                                              {paths.itTool, TOLVAR_WATCH_FROM_TOOL_FILE}};
    std::string error;
    s->receiver = TsWatchReceiverStart(TS_SETTING_CHANGED_MSG_NAME, TS_SETTINGS_LOCK_NAME, files,
                                       CTolvarWatchState::Sink, s, &error);
    if (!s->receiver) {
        s->error = error;
        return E_FAIL;
    }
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
    TsWatchReceiverStop(s->receiver);
    if (s->ready) {
        std::lock_guard<std::mutex> guard(s->queueMutex);
        TsReadySignalSet(s->ready);
    }
}

const char* CTolvarWatcher::GetErrorText() const { return m_pState->error.c_str(); }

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

const char* TOLVAR_CALL TolvarWatchGetErrorText(HTOLVARWATCH hWatch) {
    return hWatch ? hWatch->watcher.GetErrorText() : "";
}

void TOLVAR_CALL TolvarWatchClose(HTOLVARWATCH hWatch) { delete hWatch; }

}  // extern "C"
