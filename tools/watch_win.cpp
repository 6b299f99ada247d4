// The watch command's interruption and wait on Windows.
#include <windows.h>

#include <atomic>

#include "watch.h"

namespace {
std::atomic<bool> g_interrupted{false};

// Runs on a thread of its own: it only notes the request.
BOOL WINAPI OnConsoleEvent(DWORD) {
    g_interrupted.store(true);
    return TRUE;
}
}  // namespace

TsInterruptWatch::TsInterruptWatch() {
    g_interrupted.store(false);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TsInterruptWatch::~TsInterruptWatch() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

bool TsInterruptWatch::Interrupted() const { return g_interrupted.load(); }

bool TsWaitForDescriptor(TOLVAR_WATCH_DESCRIPTOR descriptor, int milliseconds) {
    return WaitForSingleObject(descriptor, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

bool TsBroadcastAvailable(std::string*) { return true; }

std::string TsNoBroadcastReason() { return "the broadcast message could not be posted"; }
