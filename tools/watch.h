// The watch command's wait: the library's watcher (TolvarWatch.h), driven by
// the tool's own loop through its descriptor, until a handler ends it or the
// user interrupts. watch.cpp holds the loop and the interruption flag; the
// backend files supply only the signal or console handler, the wait on the
// descriptor, the local time and the broadcast's availability.
#ifndef TOLVAR_TOOLS_WATCH_H
#define TOLVAR_TOOLS_WATCH_H

#include <time.h>

#include <functional>
#include <string>

#include "TolvarTypes.h"
#include "TolvarWatch.h"

struct TsWatchHandlers {
    // Called once, when announcements can no longer be missed.
    std::function<void()> ready;
    // Called after ready when the watch hears the files alone, with why.
    std::function<void(const std::string& why)> partial;
    // Called for each announcement (source: a TOLVAR_WATCH_SOURCE); false
    // ends the watch.
    std::function<bool(DWORD wParam, DWORD lParam, int source)> event;
};

// Receives until an event handler answers false or the user interrupts
// (SIGINT/SIGTERM, Ctrl+C). False with a reason when receiving cannot start.
bool TsWatchBroadcasts(IT_SETTING_LOC location, const TsWatchHandlers& handlers, std::string* error);

// Why a post that the machine could carry went nowhere: POSIX, no session bus
// could be reached; Windows, the message could not be posted.
std::string TsNoBroadcastReason();

// The local time as "YYYY-MM-DD HH:MM:SS.mmm +HH:MM".
std::string TsLocalTime();

// Notes SIGINT/SIGTERM or Ctrl+C while it lives.
class TsInterruptWatch {
public:
    TsInterruptWatch();
    ~TsInterruptWatch();
    TsInterruptWatch(const TsInterruptWatch&) = delete;
    TsInterruptWatch& operator=(const TsInterruptWatch&) = delete;
    bool Interrupted() const;
};

// Backend --------------------------------------------------------------------

// Installs (and removes) the handler that calls TsNoteInterrupt.
void TsInstallInterruptHandler();
void TsRemoveInterruptHandler();
// Safe in a signal handler and on another thread.
void TsNoteInterrupt();
// The local calendar time of seconds and its offset from UTC in seconds.
void TsLocalClock(time_t seconds, struct tm* parts, long* offsetSeconds);
// Waits up to milliseconds for the descriptor to be ready; an interruption
// ends the wait early.
bool TsWaitForDescriptor(TOLVAR_WATCH_DESCRIPTOR descriptor, int milliseconds);

#endif
