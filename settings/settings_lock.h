// The suite-wide settings lock and the change broadcast.
#ifndef TOLVAR_SETTINGS_SETTINGS_LOCK_H
#define TOLVAR_SETTINGS_SETTINGS_LOCK_H

#include "TolvarSettings.h"
#include "TolvarTypes.h"
#include "lock.h"

#define TS_SETTINGS_LOCK_NAME "QUENZA_SETTINGS_LOCK"
#define TS_SETTING_CHANGED_MSG_NAME "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG"

// Registered once when the library is loaded; only read afterwards.
extern UINT g_uSettingChangedMsg;

// CSettingsLock, the scoped hold of the settings lock, is declared with the
// exported interface: programs over the library take the same holder.

// Posts the change broadcast (never waits on a receiver; failures change
// nothing) and keeps, for this thread, whether it was posted
// (TsLastChangeAnnounced).
void TsPostSettingChanged(DWORD wParam, DWORD lParam);

#endif
