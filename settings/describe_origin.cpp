// The describing interface on one object's stores: their files, a setting's
// defaults (built-in, the master file's, what a reset gives), where its
// current value comes from, and whether this user may write it.
#include <string.h>

#include <string>

#include "c_boundary.h"
#include "describe_access.h"
#include "describe_internal.h"
#include "files.h"
#include "ini_engine.h"
#include "locations/system_settings.h"
#include "profile.h"
#include "settings_lock.h"
#include "store_writable.h"
#include "value_text.h"

namespace {

// TS_KEY_SUITE has to be a string literal, as it is joined at compile time. SystemOrigin appends
// the setting's key directly, with nothing in between.
const char kRegistryKey[] = "HKEY_LOCAL_MACHINE\\" TS_KEY_SUITE;

// The built-in default of an entry as a value text, decided now (the CCX
// flag follows the machine's feature flag, as the IT fill does).
bool BuiltInDefault(const TsCatalogueEntry& entry, std::string* text) {
    const TsDefaultRow* row = TsDefaultRowOf(entry);
    if (!row) return false;
    *text = TsDefaultTextNow(*row);
    // The table holds stored texts; the interface speaks value texts.
    std::string canonical;
    // When the stored form cannot be converted, the text from the table stands as it is. The
    // result is true whenever a row exists.
    if (TsValueFromStored(entry, *text, &canonical)) *text = canonical;
    return true;
}

// The checksum test is the provisioner's own, protected for derived classes.
class MasterCheck : public CUserSettings {
public:
    // Zero means the checksum holds; any other answer counts as not sound.
    bool Sound(const char* path) { return IsFileCorrupted(path) == 0; }
};

// Null and empty paths are turned away before the search, and a folder of that name does not count
// as a file.
bool IsFile(const char* path) {
    BOOL folder = FALSE;
    return path && *path && TsFindFirst(path, &folder) && !folder;
}

// The master file's value of a per-user setting; the caller holds the lock.
long MasterValue(const CTolvarSettings& settings, const TsCatalogueEntry& entry, std::string* text) {
    // Only per-user settings have a master value. The steps after this go from file to checksum to
    // key to value, each with its own code, because RepairOrigin chooses by them.
    if (entry.store != TS_STORE_USER) return ERROR_NOT_FOUND;
    const char* master = TsDescribeAccess::StoreFile(settings, TOLVAR_STORE_MASTER);
    if (!IsFile(master)) return ERROR_FILE_NOT_FOUND;
    MasterCheck check;
    if (!check.Sound(master)) return ERROR_CRC;
    char stored[kTsDescribeReadSize];
    // The marker is the default for an absent key, which keeps a missing key apart from one stored
    // with an empty value.
    TsGetPrivateProfileString(entry.section, entry.key, TOLVAR_MISSING_TEXT, stored, sizeof stored, master);
    if (TsIsMissingTextMarker(stored)) return ERROR_NOT_FOUND;
    return TsValueFromStored(entry, stored, text) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

void SystemOrigin(CTolvarSettings& settings, const TsCatalogueEntry& e, TOLVAR_SETTING_ORIGIN* out) {
    // A system setting has no file, so szFile carries its registry path instead.
    TsIniCopyOut(std::string(kRegistryKey) + e.key, out->szFile, sizeof out->szFile);
    const BOOL read = TsDescribeAccess::ReadSystemText(settings, e.id, out->szStored, sizeof out->szStored);
    out->nOrigin = read ? TOLVAR_ORIGIN_REGISTRY : TOLVAR_ORIGIN_MISSING;
    // A failed read leaves no text behind, so TOLVAR_ORIGIN_MISSING goes with an empty szStored.
    if (!read) out->szStored[0] = '\0';
}

// Where a read takes a value from that its store lacks (missing) or holds
// broken.
void RepairOrigin(CTolvarSettings& settings, const TsCatalogueEntry& e, bool missing, TOLVAR_SETTING_ORIGIN* out) {
    // Stays unless a case below finds a source; adapter and IT-tool settings have none, and
    // neither has a broken IT-policy value.
    out->nOrigin = TOLVAR_ORIGIN_MISSING;
    std::string text;
    if (e.store == TS_STORE_USER) {
        // A read replaces the per-user file with the master copy, or
        // rebuilds the master first when it cannot be copied.
        const char* master = TsDescribeAccess::StoreFile(settings, TOLVAR_STORE_MASTER);
        // Missing or failing its checksum (2 or 23), the master would be rebuilt, so the value
        // comes from the built-in defaults. A sound master that lacks the key or holds a broken
        // value (1168 or 13) offers no source, and the origin stays missing.
        const long fromMaster = MasterValue(settings, e, &text);
        if (fromMaster == ERROR_SUCCESS) {
            out->nOrigin = TOLVAR_ORIGIN_MASTER;
        } else if (fromMaster == ERROR_FILE_NOT_FOUND || fromMaster == ERROR_CRC) {
            out->nOrigin = TOLVAR_ORIGIN_BUILT_IN;
        }
        // Replaces the store's path that FileOrigin put there. With the origin missing, the
        // store's path remains.
        if (out->nOrigin != TOLVAR_ORIGIN_MISSING) TsIniCopyOut(master, out->szFile, sizeof out->szFile);
    } else if (e.store == TS_STORE_IT && missing && BuiltInDefault(e, &text)) {
        // The fill gives a missing key its default; a present value, even a
        // broken one, stays.
        out->nOrigin = TOLVAR_ORIGIN_BUILT_IN;
    }
}

void FileOrigin(CTolvarSettings& settings, const TsCatalogueEntry& e, TOLVAR_SETTING_ORIGIN* out) {
    const char* file = TsDescribeAccess::StoreFile(settings, static_cast<int>(e.store));
    TsIniCopyOut(file, out->szFile, sizeof out->szFile);
    char stored[kTsDescribeReadSize];
    TsGetPrivateProfileString(e.section, e.key, TOLVAR_MISSING_TEXT, stored, sizeof stored, file);
    const bool missing = TsIsMissingTextMarker(stored);
    std::string canonical;
    // A good value is shown in canonical form, which can differ from the bytes in the file.
    if (!missing && TsValueFromStored(e, stored, &canonical)) {
        out->nOrigin = TOLVAR_ORIGIN_STORE;
        TsIniCopyOut(canonical, out->szStored, sizeof out->szStored);
        return;
    }
    // A broken value is shown raw, so the caller can see what is wrong; for a missing one the text
    // is empty, so the marker does not leak out.
    TsIniCopyOut(missing ? std::string() : std::string(stored), out->szStored, sizeof out->szStored);
    RepairOrigin(settings, e, missing, out);
}

long Origin(CTolvarSettings& settings, const TsCatalogueEntry& e, TOLVAR_SETTING_ORIGIN* origin) {
    TOLVAR_SETTING_ORIGIN out;
    memset(&out, 0, sizeof out);
    out.cbSize = origin->cbSize;
    out.nStore = static_cast<int>(e.store);
    // One hold covers the store and the master file, so the answer describes both at the same
    // moment. MasterValue relies on it.
    CSettingsLock lock;
    if (e.store == TS_STORE_SYSTEM) {
        SystemOrigin(settings, e, &out);
    } else {
        FileOrigin(settings, e, &out);
    }
    // Given back before the caller's structure is written; the answer is already complete in out.
    lock.Unlock();
    memcpy(origin, &out, origin->cbSize < sizeof out ? origin->cbSize : sizeof out);
    return ERROR_SUCCESS;
}

long Writable(CTolvarSettings& settings, const TsCatalogueEntry& e, std::string* why) {
    // Decided without looking at a file. The result tells the two refusals apart:
    // ERROR_INVALID_DATA for a system setting, ERROR_ACCESS_DENIED for a store this user cannot
    // write.
    if (e.store == TS_STORE_SYSTEM) {
        *why = "a read-only system setting";
        return ERROR_INVALID_DATA;
    }
    const char* file = TsDescribeAccess::StoreFile(settings, static_cast<int>(e.store));
    return TsStoreFileWritable(file, e.store == TS_STORE_USER, why) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace

long TsDefaultOf(CTolvarSettings* settings, const TsCatalogueEntry& entry, int which, std::string* text, int* source) {
    // A reset takes the master's value if there is one and otherwise the built-in default,
    // whatever kept the master from answering. For an IT-policy setting MasterValue gives 1168, so
    // a reset answers from the built-in table with source TOLVAR_DEFAULT_BUILT_IN.
    if (which == TOLVAR_DEFAULT_MASTER || which == TOLVAR_DEFAULT_RESET) {
        if (!settings) return ERROR_INVALID_PARAMETER;
        // Held to the end of this block, so the built-in default further down is worked out
        // without the lock.
        CSettingsLock lock;
        const long master = MasterValue(*settings, entry, text);
        if (master == ERROR_SUCCESS) {
            *source = TOLVAR_DEFAULT_MASTER;
            return ERROR_SUCCESS;
        }
        if (which == TOLVAR_DEFAULT_MASTER) return master;
    } else if (which != TOLVAR_DEFAULT_BUILT_IN) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!BuiltInDefault(entry, text)) return ERROR_NOT_FOUND;
    *source = TOLVAR_DEFAULT_BUILT_IN;
    return ERROR_SUCCESS;
}

long TsDefaultText(CTolvarSettings* settings, int nSetting, int nWhich, char* szValue, TOLVAR_DWORD dwSize,
                   int* pnSource) {
    if (!szValue || dwSize == 0) return ERROR_INVALID_PARAMETER;
    const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
    if (!e) return ERROR_NOT_FOUND;
    std::string text;
    int source = 0;
    const long r = TsDefaultOf(settings, *e, nWhich, &text, &source);
    // The buffer and *pnSource change only on success; after a failure the caller still has what
    // was there before.
    if (r == ERROR_SUCCESS) {
        TsCopyOutText(text, szValue, dwSize);
        if (pnSource) *pnSource = source;
    }
    return r;
}

TOLVAR_LONG TolvarGetStorePath(const CTolvarSettings& settings, int nStore, char* szPath, TOLVAR_DWORD dwSize) {
    if (!szPath || dwSize == 0) return ERROR_INVALID_PARAMETER;
    const char* file = TsDescribeAccess::StoreFile(settings, nStore);
    // No file for this number means it names no file store, which is treated as a bad argument.
    // TOLVAR_STORE_MASTER is a valid number here.
    if (!file) return ERROR_INVALID_PARAMETER;
    TsIniCopyOut(file, szPath, dwSize);
    return ERROR_SUCCESS;
}

TOLVAR_LONG TolvarGetDefault(CTolvarSettings& settings, int nSetting, int nWhich, char* szValue, TOLVAR_DWORD dwSize,
                             int* pnSource) {
    return TsGuarded([&] { return TsDefaultText(&settings, nSetting, nWhich, szValue, dwSize, pnSource); });
}

TOLVAR_LONG TolvarGetSettingOrigin(CTolvarSettings& settings, int nSetting, TOLVAR_SETTING_ORIGIN* pOrigin) {
    return TsGuarded([&] {
        // cbSize is read from the caller's structure, so it must be set before the call even
        // though the rest is output.
        if (!pOrigin || !TsStructSizeOk(pOrigin->cbSize, sizeof *pOrigin)) {
            return static_cast<long>(ERROR_INVALID_PARAMETER);
        }
        const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        return Origin(settings, *e, pOrigin);
    });
}

TOLVAR_LONG TolvarIsWritable(CTolvarSettings& settings, int nSetting, char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuarded([&] {
        const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        std::string why;
        const long r = Writable(settings, *e, &why);
        // On success the reason is handed out empty, whatever the check may have left in why.
        TsCopyOutText(r == ERROR_SUCCESS ? std::string() : why, szWhy, dwWhySize);
        return r;
    });
}
