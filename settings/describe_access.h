// The describing interface's view of a settings object: its store files and
// the private steps (provisioning, the IT fill, the announcement) that reset,
// dump and load share with the typed operations.
#ifndef TOLVAR_SETTINGS_DESCRIBE_ACCESS_H
#define TOLVAR_SETTINGS_DESCRIBE_ACCESS_H

#include <string>

#include "TolvarSettings.h"
#include "catalogue.h"

struct TsDescribeAccess {
    // The file of a store (TOLVAR_STORE_USER .. TOLVAR_STORE_MASTER); null
    // for the system store and any other value.
    static const char* StoreFile(const CTolvarSettings& settings, int store);
    // A missing per-user file is provisioned as a write would; FALSE when
    // there is still none.
    static BOOL ProvideUser(CTolvarSettings& settings);
    // The IT fill of a read that misses a key.
    static void FillIt(CTolvarSettings& settings);
    // The announcement of one changed value, as SetSetting makes it.
    static void Announce(CTolvarSettings& settings, TOLVAR_SETTING setting, DWORD lParam);
    static BOOL ReadSystemText(CTolvarSettings& settings, TOLVAR_SETTING setting, char* buffer, DWORD size);
};

#endif
