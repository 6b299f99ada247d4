// TsGetLockFiles of TolvarAdmin.h: the settings lock is this folder's, so is
// the question where its file lies.
#include <string.h>

#include <string>
#include <vector>

#include "TolvarAdmin.h"
#include "admin_places.h"
#include "lock.h"
#include "settings/settings_lock.h"

namespace {
void Put(const std::string& text, char* buffer, DWORD size) {
    if (!buffer || size == 0) return;
    const size_t n = text.size() < size ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
}  // namespace

BOOL TsGetLockFiles(char* szSettingsLocks, DWORD dwSettingsSize, char* szRegistryLock, DWORD dwRegistrySize) {
    std::vector<std::string> settingsLocks;
    const std::string registryLock = TsRegistryLockFile();
    if (registryLock.empty() || !TsNamedLockLocate(TS_SETTINGS_LOCK_NAME, &settingsLocks, nullptr)) {
        Put(std::string(), szSettingsLocks, dwSettingsSize);
        Put(std::string(), szRegistryLock, dwRegistrySize);
        return FALSE;
    }
    std::string lines;
    for (const std::string& lock : settingsLocks) lines += lock + "\n";
    Put(lines, szSettingsLocks, dwSettingsSize);
    Put(registryLock, szRegistryLock, dwRegistrySize);
    return TRUE;
}
