// The watch command's signals, wait and clock on POSIX.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "watch.h"

namespace {
// Hold the former signal actions between install and remove. There is one slot per signal, so
// installs must not nest: a second one would save OnSignal itself and lose the original action.
struct sigaction g_stOldInt;
struct sigaction g_stOldTerm;

void OnSignal(int) { TsNoteInterrupt(); }
}  // namespace

void TsInstallInterruptHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the wait must end when the user interrupts.
    sigaction(SIGINT, &action, &g_stOldInt);
    sigaction(SIGTERM, &action, &g_stOldTerm);
}

void TsRemoveInterruptHandler() {
    sigaction(SIGINT, &g_stOldInt, nullptr);
    sigaction(SIGTERM, &g_stOldTerm, nullptr);
}

bool TsWaitForDescriptor(TOLVAR_WATCH_DESCRIPTOR descriptor, int milliseconds) {
    struct pollfd p;
    p.fd = descriptor;
    p.events = POLLIN;
    p.revents = 0;
    // A timeout gives 0 and an interrupting signal -1; both answer false, and the caller's loop
    // then looks at the interruption flag.
    return poll(&p, 1, milliseconds) == 1;
}

void TsLocalClock(time_t seconds, struct tm* parts, long* offsetSeconds) {
    localtime_r(&seconds, parts);
    *offsetSeconds = static_cast<long>(parts->tm_gmtoff);
}

std::string TsNoBroadcastReason() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // A variable that is set but empty counts as unset.
    if ((!address || !*address) && (!runtime || !*runtime)) {
        return "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
    }
    // The test above ensures runtime is usable when address is not; "/run/user/1000" gives
    // "/run/user/1000/bus".
    const std::string where = address && *address ? std::string(address) : std::string(runtime) + "/bus";
    return "no session bus could be reached at " + where;
}
