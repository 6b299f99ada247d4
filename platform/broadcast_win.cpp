// The change broadcast is a registered window message posted to every
// top-level window; posting never waits on a receiver.
#include <windows.h>

#include <atomic>

#include "broadcast.h"
#include "test_hooks.h"

namespace {
std::atomic<TsBroadcastHook> g_afnHook{nullptr};
}

UINT TsRegisterBroadcastMessage(const char* name) {
    if (!name) return 0;
    return RegisterWindowMessageA(name);
}

BOOL TsPostBroadcast(UINT message, DWORD wParam, DWORD lParam) {
    if (TsBroadcastHook hook = g_afnHook.load()) hook(message, wParam, lParam);
    // A lost broadcast changes no setting; the result only tells the caller.
    return PostMessageA(HWND_BROADCAST, message, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(static_cast<LONG>(lParam)))
               ? TRUE
               : FALSE;
}

void TsSetBroadcastHook(TsBroadcastHook hook) { g_afnHook.store(hook); }
