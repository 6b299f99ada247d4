// Whether this user could change a store file, decided without writing it.
#ifndef TOLVAR_PLATFORM_STORE_WRITABLE_H
#define TOLVAR_PLATFORM_STORE_WRITABLE_H

#include <string>

// True when a write of the store file at path could succeed for this user
// now; false and a reason otherwise. A store is replaced through a new file
// made in its folder, so this user must be able to create files there (POSIX:
// create and rename entries; Windows: a scratch file is tried and deleted at
// once, and an existing store must open for deletion, which the replace
// needs). Writes never make a store's folder, so a missing one is a "no";
// folderMadeOnDemand only says, in the reason, that the first read makes it
// (the per-user store).
bool TsStoreFileWritable(const std::string& path, bool folderMadeOnDemand, std::string* reason);

#endif
