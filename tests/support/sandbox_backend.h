// What a sandbox does that differs by target, one backend file each.
#ifndef TOLVAR_TESTS_SUPPORT_SANDBOX_BACKEND_H
#define TOLVAR_TESTS_SUPPORT_SANDBOX_BACKEND_H

#include <string>

// Points the machine-wide and per-user locations into root, which exists,
// and clears what an earlier test may have left outside it. POSIX: the
// TOLVAR_ROOT, HOME and XDG_CONFIG_HOME variables; Windows: the suite's
// registry key, since the prefix's registry cannot move.
void TsSandboxEnter(const std::string& root);
// Clears again what TsSandboxEnter cleared outside the root.
void TsSandboxLeave();
// Makes every folder under path removable by its owner (POSIX: folders a
// test made read-only).
void TsSandboxMakeRemovable(const std::string& path);

#endif
