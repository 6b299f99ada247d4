// POSIX only: the per-user folder map (the keys below
// "Software\Tolvar\Wireless\Folders", one "<DOMAIN>\<user>" key each)
// kept outside the hive, as one small file per user in a sticky,
// world-writable folder beside it. The hive is root's, so an ordinary user
// could never record a folder there; here every user writes an entry file of
// their own, and no user can replace another's.
//
// An entry file is REGEDIT4 text holding that one key. It is trusted only
// when it is a plain file, not writable by group or others, and owned by root
// or by the user it names (the local account of that name, when the domain is
// this host's short name). Anything else is treated as no entry at all. A
// process writes only its own user's entry; root may write any.
#ifndef TOLVAR_PLATFORM_FOLDER_MAP_POSIX_H
#define TOLVAR_PLATFORM_FOLDER_MAP_POSIX_H

#include <functional>
#include <string>
#include <vector>

#include "hive.h"

enum TsFolderMapPart {
    TS_MAP_NONE,    // a key outside the map
    TS_MAP_ROOT,    // ...\Folders
    TS_MAP_DOMAIN,  // ...\Folders\<DOMAIN>
    TS_MAP_ENTRY    // ...\Folders\<DOMAIN>\<user>
};

// Which part of the map the key path (split names below HKEY_LOCAL_MACHINE)
// names. Keys below an entry are not part of it.
TsFolderMapPart TsFolderMapPartOf(const std::vector<std::string>& names);

// The folder of the entry files: "<hive folder>/FolderMap".
std::string TsFolderMapFolder();

// True when the folder exists and may be trusted: a real folder (no link),
// owned by root or by the caller, and sticky when others may write to it.
// With create, a missing one is made first (mode 01777, whatever the umask).
bool TsFolderMapReady(bool create);

// The entry's key (its values and kept lines) into *key. ERROR_FILE_NOT_FOUND
// when there is no trusted entry file; *key is then untouched.
long TsFolderMapRead(const std::vector<std::string>& names, TsHiveKey* key);

// Read-modify-write of the entry (created empty when missing, *created says
// so). edit answers a result code and sets *changed when the entry must be
// written. ERROR_ACCESS_DENIED for another user's entry unless the caller is
// root, or when the folder is missing or not to be trusted.
long TsFolderMapUpdate(const std::vector<std::string>& names, const std::function<long(TsHiveKey&, bool*)>& edit,
                       bool* created);

// Removes the entry files at or below the key (a map part): those the caller
// may remove. True when any was removed.
bool TsFolderMapDelete(const std::vector<std::string>& names);

#endif
