// Receives the change broadcast through a hidden top-level window: posts to
// HWND_BROADCAST reach every top-level window, visible or not (a message-only
// window would get none).
#include <windows.h>

#include "watch.h"

namespace {
const char kMessageName[] = "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG";
const char kClassName[] = "TolvarSettingsWatch";
const UINT kStopMessage = WM_APP + 1;

UINT g_changeMessage = 0;
HWND g_window = nullptr;
const TsWatchHandlers* g_handlers = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != 0 && message == g_changeMessage) {
        if (g_handlers && !g_handlers->event(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam))) {
            PostQuitMessage(0);
        }
        return 0;
    }
    if (message == kStopMessage) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Runs on a thread of its own: it only asks the loop to end.
BOOL WINAPI OnConsoleEvent(DWORD) {
    HWND window = g_window;
    if (window) PostMessageA(window, kStopMessage, 0, 0);
    return TRUE;
}
}  // namespace

bool TsWatchBroadcasts(const TsWatchHandlers& handlers, std::string* error) {
    g_changeMessage = RegisterWindowMessageA(kMessageName);
    if (!g_changeMessage) {
        *error = "cannot register the change message";
        return false;
    }
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        *error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Never shown: WS_VISIBLE is not set and ShowWindow is never called.
    HWND window = CreateWindowExA(0, kClassName, "TolvarSettings watch", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
    if (!window) {
        *error = "cannot create the receiving window (error " + std::to_string(GetLastError()) + ")";
        UnregisterClassA(kClassName, instance);
        return false;
    }
    g_handlers = &handlers;
    g_window = window;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    if (handlers.ready) handlers.ready();
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_window = nullptr;
    g_handlers = nullptr;
    DestroyWindow(window);
    UnregisterClassA(kClassName, instance);
    return true;
}

bool TsBroadcastAvailable(std::string*) { return true; }
