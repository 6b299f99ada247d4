// Whether this user could change a store file, decided without writing it.
#ifndef TOLVAR_PLATFORM_STORE_WRITABLE_H
#define TOLVAR_PLATFORM_STORE_WRITABLE_H

#include <string>

// True when a write of the store file at path could succeed for this user
// now; false and a reason otherwise. POSIX: a store is replaced through a
// temporary file in its folder, so this user must be able to create and
// rename entries there. Windows: the file must open for writing, or, when
// missing, a scratch file must be creatable (and is deleted at once) in its
// folder. Writes never make a store's folder, so a missing one is a "no";
// folderMadeOnDemand only says, in the reason, that the first read makes it
// (the per-user store).
bool TsStoreFileWritable(const std::string& path, bool folderMadeOnDemand, std::string* reason);

#endif
