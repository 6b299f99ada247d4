// The repairs that the settings service calls in store upkeep beyond the
// self-repairing reads. settings/ calls these; of settings/, upkeep/ uses only
// the settings lock (settings_lock.h: a hold, and whether the lock beside a
// store lets it be written).
#ifndef TOLVAR_UPKEEP_UPKEEP_ACCESS_H
#define TOLVAR_UPKEEP_UPKEEP_ACCESS_H

#include "TolvarSettings.h"

struct TsUpkeepAccess {
    // A per-user flag that read as neither 0 nor 1 means a damaged file: it
    // is made anew from the master copy, and the key read once more without
    // a further repair. The value that read gives.
    static DWORD RepairUserFlag(CTolvarSettings& settings, const char* szSection, const char* szKey,
                                const char* szFile);
    // TsPrepareMachineStores.
    static BOOL PrepareMachineStores(CTolvarSettings& settings, BOOL* pbMasterWritten);
};

#endif
