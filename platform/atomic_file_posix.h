// POSIX only: whole-file replacement that no crash or reader can see torn.
#ifndef TOLVAR_PLATFORM_ATOMIC_FILE_POSIX_H
#define TOLVAR_PLATFORM_ATOMIC_FILE_POSIX_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

// Reads the whole file. False when it cannot be opened or read (missing: false
// with *missing set true).
bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing);
// The same, also giving the fstat of the descriptor read from (when read).
bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing, struct stat* st);
// Reads an open regular file of about `expected` bytes (from the caller's
// fstat) from its current offset to its end. Does not close fd.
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
// files of the target removed. Consults the FSYNC and RENAME fault points,
// fill the WRITE one through TsWriteAll. On failure the old file is whole and
// no temporary file is left.
bool TsReplacePlanned(const TsWritePlan& plan, const std::function<bool(int fd)>& fill);

// Replaces the file with content: a temporary file in the same folder, write,
// fsync, rename over the old one, fsync of the folder, then stale temporary
// files of the same file removed. Refused (false) as TsPlanWrite refuses; the
// mode as TsPlanWrite settles it (0644 for a new file). Consults the fault
// points WRITE, FSYNC and RENAME. On failure the old file is whole and no
// temporary file is left.
bool TsAtomicReplace(const std::string& path, const std::string& content);

// Writes all of data, retrying interrupted and short writes; consults the
// WRITE fault point before each write.
bool TsWriteAll(int fd, const char* data, size_t size);

// fsync, retried when interrupted; consults the FSYNC fault point.
bool TsSyncFd(int fd);

#endif
