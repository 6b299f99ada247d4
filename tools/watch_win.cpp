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

std::string TsLocalTime() {
    time_t now = time(nullptr);
    struct tm parts = {};
    localtime_s(&parts, &now);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::string TsNoBroadcastReason() { return "the broadcast message could not be posted"; }
