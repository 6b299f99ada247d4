/*
 * Answers the administration queries on Windows with fixed results; only the failure text varies,
 * with its code. The checks return true without setting a reason.
 */
#include <windows.h>

#include "admin_places.h"
#include "files.h"

std::string TsRegistryPlaceText() { return "the registry"; }

std::string TsFolderMapPlaceText() { return "HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders"; }

std::string TsRegistryFailureText(long code) {
    // Registry calls return system error codes themselves, so the last error is not consulted.
    return "HKEY_LOCAL_MACHINE: " + TsSystemReason(static_cast<DWORD>(code));
}

bool TsBroadcastCarrierReady(std::string*) { return true; }

bool TsAdminRootTrusted(std::string* root, std::string*) {
    root->clear();
    return true;
}

bool TsAdminUserFolderTrusted(std::string* folder, std::string*) {
    folder->clear();
    return true;
}

bool TsStoreFileTrusted(const std::string&, std::string*) { return true; }

std::string TsRegistryLockFile() { return std::string(); }
