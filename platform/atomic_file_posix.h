// POSIX only: whole-file replacement that no crash or reader can see torn.
#ifndef TOLVAR_PLATFORM_ATOMIC_FILE_POSIX_H
#define TOLVAR_PLATFORM_ATOMIC_FILE_POSIX_H

#include <stddef.h>
#include <sys/stat.h>

#include <string>

// Reads the whole file. False when it cannot be opened or read (missing: false
// with *missing set true).
bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing);
// The same, also giving the fstat of the descriptor read from (when read).
bool TsReadWholeFile(const std::string& path, std::string* content, bool* missing, struct stat* st);
// Reads an open regular file of about `expected` bytes (from the caller's
// fstat) from its current offset to its end. Does not close fd.
bool TsReadRegularFd(int fd, size_t expected, std::string* content);

// Replaces the file with content: a temporary file in the same folder, write,
// fsync, rename over the old one, fsync of the folder. A symlinked path is
// replaced at its final target; the old file's mode is kept (0644 for a new
// one). Consults the fault points WRITE, FSYNC and RENAME. On failure the old
// file is whole and no temporary file is left.
bool TsAtomicReplace(const std::string& path, const std::string& content);

// Writes all of data, retrying interrupted and short writes; consults the
// WRITE fault point before each write.
bool TsWriteAll(int fd, const char* data, size_t size);

// fsync, retried when interrupted; consults the FSYNC fault point.
bool TsSyncFd(int fd);

#endif
