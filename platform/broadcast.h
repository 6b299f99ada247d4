// The change broadcast. Windows: a registered window message posted to
// HWND_BROADCAST. POSIX: a D-Bus signal on the session bus.
#ifndef TOLVAR_PLATFORM_BROADCAST_H
#define TOLVAR_PLATFORM_BROADCAST_H

#include "TolvarTypes.h"

// RegisterWindowMessageA: the same name gives the same number in every process.
UINT TsRegisterBroadcastMessage(const char* name);

// Posts, never sends: never waits on a receiver. TRUE when the broadcast was
// posted (POSIX: flushed to a session bus; FALSE without one); a failed post
// changes nothing else.
BOOL TsPostBroadcast(UINT message, DWORD wParam, DWORD lParam);

#endif
