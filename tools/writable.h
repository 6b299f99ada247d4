// Whether this user could change a store file, decided without writing it.
#ifndef TOLVAR_TOOLS_WRITABLE_H
#define TOLVAR_TOOLS_WRITABLE_H

#include <string>

// True when a write of the store file at path could succeed for this user
// now; false and a reason otherwise. Writes never make a store's folder, so
// a missing one is a "no"; folderMadeOnDemand only says, in the reason, that
// the first read makes it (the per-user store).
bool TsStoreWritable(const std::string& path, bool folderMadeOnDemand, std::string* reason);

#endif
