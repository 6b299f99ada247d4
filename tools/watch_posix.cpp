// The watch command's interruption and wait on POSIX.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "sdbus_loader.h"
#include "watch.h"

namespace {
volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

void OnSignal(int) { g_interrupted = 1; }
}  // namespace

TsInterruptWatch::TsInterruptWatch() {
    g_interrupted = 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the wait must end when the user interrupts.
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

TsInterruptWatch::~TsInterruptWatch() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
}

bool TsInterruptWatch::Interrupted() const { return g_interrupted != 0; }

bool TsWaitForDescriptor(TOLVAR_WATCH_DESCRIPTOR descriptor, int milliseconds) {
    struct pollfd p;
    p.fd = descriptor;
    p.events = POLLIN;
    p.revents = 0;
    return poll(&p, 1, milliseconds) == 1;
}

std::string TsNoBroadcastReason() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if ((!address || !*address) && (!runtime || !*runtime)) {
        return "no session bus (neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
    }
    const std::string where = address && *address ? std::string(address) : std::string(runtime) + "/bus";
    return "no session bus could be reached at " + where;
}

bool TsBroadcastAvailable(std::string* why) {
    const char* missing = nullptr;
    if (TsLoadSdBus(&missing)) return true;
    *why = missing;
    return false;
}
