// Receiving the change broadcast: the backend half of the watch command.
// Windows: a hidden top-level window and a message loop. POSIX: the D-Bus
// signal on the session bus, through sd-bus.
#ifndef TOLVAR_TOOLS_WATCH_H
#define TOLVAR_TOOLS_WATCH_H

#include <functional>
#include <string>

#include "TolvarTypes.h"

struct TsWatchHandlers {
    // Called once, when announcements can no longer be missed.
    std::function<void()> ready;
    // Called for each announcement; false ends the watch.
    std::function<bool(DWORD wParam, DWORD lParam)> event;
};

// Receives until an event handler answers false or the user interrupts
// (SIGINT/SIGTERM, Ctrl+C). False with a reason when receiving cannot start.
bool TsWatchBroadcasts(const TsWatchHandlers& handlers, std::string* error);

// Whether this machine can carry the broadcast at all: false, with the reason,
// when POSIX lacks libsystemd (the library then skips every post). Windows:
// always true. Says nothing about whether a bus or a receiver is there.
bool TsBroadcastAvailable(std::string* why);

#endif
