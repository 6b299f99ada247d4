// Who may write in the per-user folder map: every user their own entry.
#ifndef TOLVAR_PLATFORM_FOLDER_MAP_ACCESS_H
#define TOLVAR_PLATFORM_FOLDER_MAP_ACCESS_H

#include <string>

// Gives the existing map key the rights that let every user record their
// own folder and nothing more; empty on success, else why not. On Linux
// there is nothing to do: each account keeps its entry in its own home.
std::string TsGrantFolderMapAccess(const char* mapKey);

#endif
