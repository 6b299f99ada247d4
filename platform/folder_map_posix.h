// POSIX only: the per-user folder map (the keys below
// "Software\Tolvar\Wireless\Folders", one "<DOMAIN>\<user>" key each).
//
// An entry of this host's domain (the short host name, compared as key
// names are) belongs to the local account of exactly that user name, and is
// kept in that account's own folder, where the passwd database leads any
// reader: "<home>/.config/Tolvar/FolderMap.reg" (the home relocated under
// $TOLVAR_ROOT like every machine-wide path), REGEDIT4 text holding that one
// key. Nothing of it lies in a folder another user can write, so no one can
// plant, block or pre-empt another account's entry, and the map needs no
// world-writable folder that anyone could fill or that a purge would leave
// strewn with users' files. The hive never holds such an entry.
//
// An entry is used only when every folder from "/" down to its file is the
// account's or root's and writable by no one else, the file is a plain file
// of the account's (so an entry left by a removed account of the same name
// does not count, and the new account's first run replaces it), and the
// folder its "Path" names is the account's own on such a path. Anything else
// reads as no entry. Only the account itself writes its entry, root
// included: an entry root wrote for someone else would not be theirs.
//
// Entries of other domains (no local account) are ordinary hive keys, which
// only root can write.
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

// True for an entry of this host's domain: an account's own file holds it,
// or nothing does.
bool TsFolderMapHoldsEntry(const std::vector<std::string>& names);

// True for the map's root key and this host's domain key, which exist
// without any file.
bool TsFolderMapKeyExists(const std::vector<std::string>& names);

// The entry file of the local account of that exact name; empty when there
// is no such account or it has no usable home folder.
std::string TsFolderMapEntryFile(const std::string& user);

// The entry's key (its values and kept lines) into *key. ERROR_FILE_NOT_FOUND
// when there is no usable entry; *key is then untouched.
long TsFolderMapRead(const std::vector<std::string>& names, TsHiveKey* key);

// Read-modify-write of the caller's own entry (created empty when missing or
// unusable, *created says so). edit answers a result code and sets *changed
// when the entry must be written. ERROR_ACCESS_DENIED for another account's
// entry, for a name that is no local account, without an installation
// recorded, or without a home folder to keep it in.
long TsFolderMapUpdate(const std::vector<std::string>& names, const std::function<long(TsHiveKey&, bool*)>& edit,
                       bool* created);

// Removes the entry file of an entry key, when the caller is its account or
// root. True when one was removed.
bool TsFolderMapDelete(const std::vector<std::string>& names);

#endif
