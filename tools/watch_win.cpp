// The watch command's console handler, wait and clock on Windows.
#include <time.h>
#include <windows.h>

#include "watch.h"

namespace {
// Runs on a thread of its own: it only notes the request.
BOOL WINAPI OnConsoleEvent(DWORD) {
    TsNoteInterrupt();
    return TRUE;
}
}  // namespace

void TsInstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void TsRemoveInterruptHandler() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

bool TsWaitForDescriptor(TOLVAR_WATCH_DESCRIPTOR descriptor, int milliseconds) {
    return WaitForSingleObject(descriptor, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

void TsLocalClock(time_t seconds, struct tm* parts, long* offsetSeconds) {
    localtime_s(parts, &seconds);
    struct tm copy = *parts;
    *offsetSeconds = static_cast<long>(_mkgmtime(&copy) - seconds);
}

std::string TsNoBroadcastReason() { return "the broadcast message could not be posted"; }
