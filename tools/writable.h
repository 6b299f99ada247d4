// Whether this user could change a store file, decided without writing it.
#ifndef TOLVAR_TOOLS_WRITABLE_H
#define TOLVAR_TOOLS_WRITABLE_H

#include <string>

// True when a write of the store file at path could succeed for this user.
// folderMadeOnDemand: the library makes this store's folder itself on its
// first read (the per-user store), so a missing folder counts as writable
// when the nearest existing folder above it is. false and a reason otherwise.
bool TsStoreWritable(const std::string& path, bool folderMadeOnDemand, std::string* reason);

#endif
