// What an administration program is told about the machine, where the two
// targets differ: where the registry and the folder map live, the registry's
// reason for a failure, whether a broadcast can go out, and the trust checks
// of a machine root and a store file (POSIX only; Windows trusts its ACLs).
// Behind the exported functions of include/TolvarAdmin.h.
#ifndef TOLVAR_PLATFORM_ADMIN_PLACES_H
#define TOLVAR_PLATFORM_ADMIN_PLACES_H

#include <string>

// "the hive /var/lib/tolvar/HKLM.reg"; "the registry".
std::string TsRegistryPlaceText();
// "the folder map F and the hive H"; the folder map's key.
std::string TsFolderMapPlaceText();
// The registry's reason for code, naming where it lives; read right after
// the failing call (an I/O failure's reason is the system's last one).
std::string TsRegistryFailureText(long code);
// False with the reason when no broadcast can go out for want of its carrier
// (POSIX: no libsystemd, while a session bus may be there; TolvarAdmin.h).
bool TsBroadcastCarrierReady(std::string* why);
// False with the root and the reason when $TOLVAR_ROOT names a folder the
// library does not use; the same for this user's settings folder.
bool TsAdminRootTrusted(std::string* root, std::string* why);
bool TsAdminUserFolderTrusted(std::string* folder, std::string* why);
// False with the reason when a write of the store file would be refused.
bool TsStoreFileTrusted(const std::string& path, std::string* why);
// The registry hive's lock file; empty where the registry has none.
std::string TsRegistryLockFile();

#endif
