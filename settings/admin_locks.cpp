// TsGetLockFiles of TolvarAdmin.h: the settings lock is this folder's, so is
// the question where its file lies.

#include <string>
#include <vector>

#include "TolvarAdmin.h"
#include "admin_places.h"
#include "ini_engine.h"
#include "lock.h"
#include "settings/settings_lock.h"

// Both answers come or neither: when the registry lock has no path or the settings lock cannot be
// located, both buffers get empty text and the result is FALSE. On success szSettingsLocks gets
// one path a line, each ended by a newline, the last one included.
BOOL TsGetLockFiles(char* szSettingsLocks, DWORD dwSettingsSize, char* szRegistryLock, DWORD dwRegistrySize) {
    std::vector<std::string> settingsLocks;
    const std::string registryLock = TsRegistryLockFile();
    if (registryLock.empty() || !TsNamedLockLocate(TS_SETTINGS_LOCK_NAME, &settingsLocks, nullptr)) {
        TsIniCopyOut(std::string(), szSettingsLocks, dwSettingsSize);
        TsIniCopyOut(std::string(), szRegistryLock, dwRegistrySize);
        return FALSE;
    }
    std::string lines;
    for (const std::string& lock : settingsLocks) lines += lock + "\n";
    TsIniCopyOut(lines, szSettingsLocks, dwSettingsSize);
    TsIniCopyOut(registryLock, szRegistryLock, dwRegistrySize);
    return TRUE;
}
