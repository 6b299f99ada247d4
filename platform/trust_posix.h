// POSIX only: whether this process may write below a path without another
// unprivileged user being able to redirect the write, in the manner of git's
// safe.directory and OpenSSH's StrictModes. Trusted owners are the effective
// user and root; for root, root alone, so root run with a user's environment
// never writes through that user's links or into that user's folders.
#ifndef TOLVAR_PLATFORM_TRUST_POSIX_H
#define TOLVAR_PLATFORM_TRUST_POSIX_H

#include <sys/types.h>

#include <string>

// The walks word a failed system call's errno with TsSystemReason.
#include "files.h"

// True for the effective user and for root.
bool TsTrustedOwner(uid_t owner);

// Walks path from "/" to its end (every entry that exists): each folder must
// be owned by a trusted owner and writable by nobody else unless it is sticky;
// a symbolic link on the way, the last entry included, is followed only when
// a trusted owner owns it. A missing entry ends the walk (it will be created
// by this process). On success *resolved (may be null) is the path with every
// link resolved. On refusal *why (may be null) names the entry and the reason.
bool TsCheckTrustedPath(const std::string& path, std::string* resolved, std::string* why);

// The same walk on behalf of another account: trusted owners are uid and
// root. So root can tell whether a path could only have been made by that
// account (or by root), as the folder map asks of its entries.
bool TsCheckTrustedPathFor(const std::string& path, uid_t uid, std::string* resolved, std::string* why);

// One folder level, made only where TsCheckTrustedPath allows (through the
// links it resolves), with a mode whatever the umask: modeFor's answer for
// the resolved path when it is given, else mode. Meets the mkdir fault point
// first (errno EIO). True when this call made it; errno tells why not.
bool TsMakeTrustedFolder(const std::string& path, mode_t mode,
                         mode_t (*modeFor)(const std::string& resolved) = nullptr);

// Creates path and every missing parent with mode, whatever the umask. Each
// missing level meets the mkdir fault point and is checked first
// (TsCheckTrustedPath), so no level is made below a folder or through a link
// that another user controls. True when path is a folder at the end; the
// levels made before a failure stay.
bool TsMakeTrustedFolders(const std::string& path, mode_t mode);

#endif
