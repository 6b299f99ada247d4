// The part of the watch that both targets share: the receiving loop over the
// library's watcher and the flag an interruption sets.
#include "watch.h"

#include <stdio.h>
#include <time.h>

#include <atomic>
#include <chrono>

namespace {
// Lock-free, so a signal handler may set it.
std::atomic<bool> g_abInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interruption flag is set from a signal handler");

struct WatchContext {
    const TsWatchHandlers* handlers;
    bool done;
};

void TOLVAR_CALL OnAnnouncement(DWORD setting, DWORD value, int source, void* context) {
    WatchContext* c = static_cast<WatchContext*>(context);
    if (!c->done && !c->handlers->event(setting, value, source)) c->done = true;
}
}  // namespace

void TsNoteInterrupt() { g_abInterrupted.store(true); }

TsInterruptWatch::TsInterruptWatch() {
    g_abInterrupted.store(false);
    TsInstallInterruptHandler();
}

TsInterruptWatch::~TsInterruptWatch() { TsRemoveInterruptHandler(); }

bool TsInterruptWatch::Interrupted() const { return g_abInterrupted.load(); }

bool TsWatchBroadcasts(IT_SETTING_LOC location, const TsWatchHandlers& handlers, std::string* error) {
    TsInterruptWatch interrupt;
    WatchContext context = {&handlers, false};
    CTolvarWatcher watcher(location);
    if (watcher.Start(TOLVAR_WATCH_ON_DISPATCH, OnAnnouncement, &context) != ERROR_SUCCESS) {
        *error = watcher.GetErrorText();
        return false;
    }
    if (handlers.ready) handlers.ready();
    if (handlers.partial && *watcher.GetErrorText()) handlers.partial(watcher.GetErrorText());
    // The wait is cut into slices so an interruption is seen promptly.
    while (!context.done && !interrupt.Interrupted()) {
        if (TsWaitForDescriptor(watcher.GetDescriptor(), 200) && !watcher.Dispatch()) break;
    }
    return true;
}

// Local time to the millisecond, with the offset from UTC, so lines from
// machines or logs in other zones line up.
std::string TsLocalTime() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    struct tm parts = {};
    long offset = 0;
    TsLocalClock(seconds, &parts, &offset);
    char text[48];
    const size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    snprintf(text + n, sizeof text - n, ".%03ld %c%02ld:%02ld", millis < 0 ? 0 : millis, offset < 0 ? '-' : '+',
             minutes / 60, minutes % 60);
    return text;
}
