// Windows only: a store is never rewritten in place. Its new bytes are made in
// a copy beside it, which is flushed and then renamed over the store in one
// step, so a process killed at any moment leaves the old store or the new one.
#ifndef TOLVAR_PLATFORM_ATOMIC_FILE_WIN_H
#define TOLVAR_PLATFORM_ATOMIC_FILE_WIN_H

#include <memory>
#include <string>

#include "TolvarTypes.h"

struct TsStoreCopy;

// Makes the working copy of store in its folder, named
// "<store>.tmp-<pid>-<16 hex digits>", with CopyFileA's bytes and attributes
// of source (null: of the store itself, and an empty file when there is no
// store yet). Null, with the thread's last error set, when the store is
// read-only or a folder (ERROR_ACCESS_DENIED, as a write into it would be
// refused), when source is missing, or when no file can be made beside the
// store. Releasing the last reference removes a copy that was not put in
// place.
std::shared_ptr<TsStoreCopy> TsStoreCopyMake(const std::string& store, const char* source);

// The copy's path, for the profile functions to edit.
const std::string& TsStoreCopyPath(const TsStoreCopy& copy);

// Flushes the copy to disk (FlushFileBuffers), then renames it over the store
// (MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), then
// removes stale copies of the store. TRUE once the store holds the copy's
// bytes. FALSE, with the last error of the failing call kept, when the flush
// or the rename failed or the store became read-only or a folder: the store is
// then as it was and the copy is removed.
BOOL TsStoreCopyReplace(TsStoreCopy* copy);

// True when name (a file name, no folder) is what TsStoreCopyMake names a copy
// of the store called storeName; *maker (may be null) gets the pid in it.
bool TsIsStoreCopyName(const std::string& name, const std::string& storeName, DWORD* maker);

// Removes copies of the store left by writers that were killed between making
// them and the rename: plain files named as TsStoreCopyMake names them whose
// maker has ended (no process has its id, or the one that has it started
// after the copy was last written) or, unless they are this process's own,
// that were last written more than ten minutes ago; never folders or links
// and never another store's copies. Who may delete a file is
// the file's own access list's business, so a copy of another account is
// left when the system refuses.
void TsRemoveStaleStoreCopies(const std::string& store);

#endif
