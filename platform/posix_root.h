// POSIX only: machine-wide locations, relocated under $TOLVAR_ROOT when set
// (as if it were "/"), so tests and the sandbox tour never touch the machine.
#ifndef TOLVAR_PLATFORM_POSIX_ROOT_H
#define TOLVAR_PLATFORM_POSIX_ROOT_H

#include <string>

// absolutePath begins with '/'; the result is $TOLVAR_ROOT + absolutePath, or
// absolutePath itself when TOLVAR_ROOT is unset or empty.
std::string TsMachinePath(const char* absolutePath);

// Well-known locations (already relocated).
std::string TsHivePath();           // /var/lib/tolvar/HKLM.reg
std::string TsCommonAppDataPath();  // /var/lib
std::string TsWindowsFolderPath();  // /var/lib/tolvar/windows
std::string TsLockFolderPath();     // /run/lock

#endif
