// POSIX only: whole-file replacement that no crash or reader can see torn.
#ifndef TOLVAR_PLATFORM_ATOMIC_FILE_POSIX_H
#define TOLVAR_PLATFORM_ATOMIC_FILE_POSIX_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "files.h"

// Reads the whole file as TsReadPlainFile does (no wait, plain files only, at
// most kTsMaxFileBytes). False when it cannot be read (missing: false with
// *missing set true); errno tells why.
bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing);
// The same, also giving the fstat of the descriptor read from (when read).
bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing, struct stat* st);
// TsReadPlainFile with the fstat of what was read (when read).
TsReadResult TsReadPlainFileAt(const std::string& path, std::string* content, struct stat* st);
// Opens path for reading without waiting on a FIFO or device (O_NONBLOCK)
// and keeps it only when fstat shows a plain file of at most
// kTsMaxFileBytes: *fd and *st then hold it. Otherwise *fd is -1 and errno
// tells why (as TsReadPlainFile).
TsReadResult TsOpenPlainFile(const std::string& path, int* fd, struct stat* st);
// Reads an open regular file of about `expected` bytes (from the caller's
// fstat) from its current offset to its end; false (errno EFBIG) when it has
// grown past kTsMaxFileBytes meanwhile. Does not close fd.
bool TsReadRegularFd(int fd, size_t expected, std::string* content);

// Where and with which mode a file is to be replaced.
struct TsWritePlan {
    std::string target;  // the file itself, every link on the way resolved
    std::string folder;  // the folder that holds it
    mode_t mode = 0644;  // the mode the new file gets
};

// Readies a replacement of path. Links on the way are followed only when the
// caller or root owns them, and every folder must be one that only they can
// change (trust_posix.h): otherwise false, with the reason in *why (may be
// null). The mode is newMode, or the old file's when keepOldMode and there is
// one, never writable
// by others; a file below the user's own data folder is the user's alone
// (0600), and its folders there are made 0700.
bool TsPlanWrite(const std::string& path, mode_t newMode, bool keepOldMode, TsWritePlan* plan, std::string* why);

// Makes the temporary file of a replacement beside its target, exclusively
// and without following links, named "<target>.tmp-<pid>-<random>": its
// descriptor, or -1.
int TsCreateTemp(const TsWritePlan& plan, std::string* temp);

// True when name is what TsCreateTemp (or an earlier version) names a
// temporary file of target; both plain names or both full paths.
bool TsIsTempNameOf(const std::string& name, const std::string& target);

// Removes temporary files of the target left by writers that died between
// making them and the rename: only plain files of this user named as
// TsCreateTemp names them (or as earlier versions did), whose maker has
// ended or that are older than ten minutes. Links are never followed.
void TsRemoveStaleTemps(const TsWritePlan& plan);

// Replaces the planned target with what fill writes to the descriptor of a
// temporary file beside it (fill answers false to give up): the plan's mode,
// fsync, rename over the target, fsync of the folder, then stale temporary
// files of the target removed. Consults the FSYNC, RENAME and FOLDER_SYNC
// fault points, fill the WRITE one through TsWriteAll. True only once the new
// file is durable, or, when the thread's hold of the lock beside it takes the
// folder's sync over (TsNamedLockDeferFolderSync), once it is in place: the
// end of that hold syncs the folder. On failure errno holds the cause of the
// first call that failed and no temporary file is left; the old file is
// whole, except when the folder could not be synced after the rename: then
// the new file is in place but may not survive a crash, and that too is a
// failure.
bool TsReplacePlanned(const TsWritePlan& plan, const std::function<bool(int fd)>& fill);

// Makes the entries of a folder durable (its fsync), so a rename in it
// survives a crash; consults the FOLDER_SYNC fault point. A file system that
// cannot sync a folder keeps its renames by other means: true there too.
// False with errno set otherwise.
bool TsSyncFolder(const std::string& folder);

// Replaces the file with content: a temporary file in the same folder, write,
// fsync, rename over the old one, fsync of the folder, then stale temporary
// files of the same file removed. Refused (false) as TsPlanWrite refuses; the
// mode as TsPlanWrite settles it (0644 for a new file, errno EACCES for a
// refused path). Fails as TsReplacePlanned fails.
bool TsAtomicReplace(const std::string& path, const std::string& content);

// Writes all of data, retrying interrupted and short writes; consults the
// WRITE fault point before each write. A file size limit (RLIMIT_FSIZE) is
// answered as the failure EFBIG, never by the signal that would end the
// process.
bool TsWriteAll(int fd, const char* data, size_t size);

// fsync, retried when interrupted; consults the FSYNC fault point.
bool TsSyncFd(int fd);

#endif
