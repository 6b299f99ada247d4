// Whether this user could change a store file, decided without writing it.
#ifndef TOLVAR_PLATFORM_STORE_WRITABLE_H
#define TOLVAR_PLATFORM_STORE_WRITABLE_H

#include <string>

// True when a write of the store file at path could succeed for this user
// now; false and a reason otherwise. A store is replaced through a new file
// made in its folder, so this user must be able to create files there (POSIX:
// create and rename entries; Windows: a scratch file is tried and deleted at
// once, and an existing store must open for deletion, which the replace
// needs). folderMadeOnDemand: the store's folder is made by its first read or
// write (the per-user store, which a write first copies from the master
// file), so a missing folder is a "yes" when this user may make it in the
// nearest folder that exists. Any other store's folder is never made, so a
// missing one is a "no".
bool TsStoreFileWritable(const std::string& path, bool folderMadeOnDemand, std::string* reason);

#endif
