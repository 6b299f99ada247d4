// POSIX only: machine-wide locations, relocated under $TOLVAR_ROOT when set
// (as if it were "/"), so tests and the sandbox tour never touch the machine;
// and the environment the library steers by, as far as it may be believed.
#ifndef TOLVAR_PLATFORM_POSIX_ROOT_H
#define TOLVAR_PLATFORM_POSIX_ROOT_H

#include <string>

// The value of a variable the library steers by (TOLVAR_ROOT, XDG_*, HOME),
// or null. A setuid or setgid program (AT_SECURE) gets null for every name:
// the user who started it chose its environment, and would otherwise choose
// which stores a privileged process reads and writes.
const char* TsEnvironment(const char* name);

// absolutePath begins with '/'; the result is $TOLVAR_ROOT + absolutePath, or
// absolutePath itself when TOLVAR_ROOT is unset or empty.
std::string TsMachinePath(const char* absolutePath);

// Whether the machine root may be used: no TOLVAR_ROOT, or one that only
// root or the effective user can change (TsCheckTrustedPath). When it may
// not, nothing machine-wide below it is read or written: no hive (so no
// installation), no common stores, no folder map. *why (may be null) says
// why; the first refusal of each root is reported through the trace.
bool TsMachineRootTrusted(std::string* why);

// Whether an installation is recorded: the hive file exists below a trusted
// machine root. Without one the library makes nothing machine-wide.
bool TsInstallationRecorded();

// The per-user application-data folder as the environment names it
// ($XDG_CONFIG_HOME, $HOME/.config, the passwd home's .config); empty when
// none is named. False, with the reason in *why (may be null), when another
// user owns or can change it or a folder above it (TsCheckTrustedPath): its
// stores are then neither read nor written, and the first refusal of each
// folder is reported through the trace.
bool TsUserConfigFolderTrusted(std::string* folder, std::string* why);

// Reports a refused location through the trace, once per process and text.
void TsReportRefusal(const std::string& text);

// Well-known locations (already relocated).
std::string TsHivePath();           // /var/lib/tolvar/HKLM.reg
std::string TsCommonAppDataPath();  // /var/lib
std::string TsWindowsFolderPath();  // /var/lib/tolvar/windows
std::string TsLockFolderPath();     // /run/lock

#endif
