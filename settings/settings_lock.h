// The suite-wide settings lock and the change broadcast.
#ifndef TOLVAR_SETTINGS_SETTINGS_LOCK_H
#define TOLVAR_SETTINGS_SETTINGS_LOCK_H

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "TolvarTypes.h"
#include "lock.h"

#define TS_SETTINGS_LOCK_NAME "QUENZA_SETTINGS_LOCK"
#define TS_SETTING_CHANGED_MSG_NAME "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG"

// Registered once when the library is loaded; only read afterwards.
extern UINT g_uSettingChangedMsg;

// CSettingsLock, the scoped hold of the settings lock, is declared with the
// exported interface: programs over the library take the same holder.

// The settings lock's side of the stores (lock.h has the why). A settings
// object registers the folder of each of its store files; bOwnFolder marks
// the per-user store's, which a write may make when it is missing.
void TsSettingsLockAddStore(const char* szFile, bool bOwnFolder);
// Asked under a hold before a store file is written: TRUE when the hold
// covers it (or this process needs no lock there, and the write fails on its
// own); FALSE when the lock cannot be taken, which is reported through the
// trace library once per spell and kept for TsSettingsLockRefusal. The
// caller then writes nothing.
// (TsSettingsLockAllowsWrite and TsSettingsLockRefusal, which administration
// programs that write a file of the stores ask too, are declared in
// TolvarAdmin.h.)
// Asked under a hold before a store file is read for a repair or written: a
// store that this process uses without its lock (it cannot write the
// store's folder, or does not trust it, or the lock there could not be
// taken) is told through the trace library, once per folder until a hold
// takes that lock again. Ordinary reads ask nothing: where stores are
// replaced whole they take no lock at all (TsReadHold), and are told nothing.
void TsSettingsLockNoteUse(const char* szFile);

// Posts the change broadcast (never waits on a receiver; failures change
// nothing) and keeps, for this thread, whether it was posted
// (TsLastChangeAnnounced).
void TsPostSettingChanged(DWORD wParam, DWORD lParam);

// Tells the running watchers of this process of its own change, so they do
// not take it for another program's when they see it in the file.
void TsWatchersNoteOwnChange(DWORD wParam);

#endif
