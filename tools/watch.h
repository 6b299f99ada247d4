// The watch command's wait: the library's watcher (TolvarWatch.h), driven by
// the tool's own loop through its descriptor, until a handler ends it or the
// user interrupts. The backend files supply only the interruption and the
// wait on the descriptor.
#ifndef TOLVAR_TOOLS_WATCH_H
#define TOLVAR_TOOLS_WATCH_H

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

// Whether this machine can carry the broadcast at all: false, with the reason,
// when POSIX lacks libsystemd (the library then skips every post). Windows:
// always true. Says nothing about whether a bus or a receiver is there.
bool TsBroadcastAvailable(std::string* why);

// Backend: notes SIGINT/SIGTERM or Ctrl+C while it lives.
class TsInterruptWatch {
public:
    TsInterruptWatch();
    ~TsInterruptWatch();
    TsInterruptWatch(const TsInterruptWatch&) = delete;
    TsInterruptWatch& operator=(const TsInterruptWatch&) = delete;
    bool Interrupted() const;
};

// Backend: waits up to milliseconds for the descriptor to be ready; an
// interruption ends the wait early.
bool TsWaitForDescriptor(TOLVAR_WATCH_DESCRIPTOR descriptor, int milliseconds);

// Why a post that the machine could carry went nowhere: POSIX, no session bus
// could be reached; Windows, the message could not be posted.
std::string TsNoBroadcastReason();

#endif
