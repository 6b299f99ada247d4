// The describing interface's catalogue: every setting by index, identifier
// or name, with its kind, store, section, key, value rule and built-in
// default; the names of stores and kinds.
#include <string.h>

#include <string>
#include <string_view>

#include "ascii.h"
#include "describe_internal.h"
#include "ini_engine.h"

namespace {

// The store number is the index here and in kStoreLabels, so both arrays keep the same order and
// end with the store TOLVAR_STORE_MASTER stands for. A new store needs an entry in each.
const char* const kStoreNames[] = {"system", "user", "it", "adapter", "it-tool", "master"};
const char* const kStoreLabels[] = {"system", "per-user", "IT-policy", "adapter-defaults", "IT-tool", "master"};
const char* const kKindNames[] = {"flag", "number", "text", "binary"};

void FillInfo(const TsCatalogueEntry& e, TOLVAR_SETTING_INFO* info) {
    TOLVAR_SETTING_INFO out;
    memset(&out, 0, sizeof out);
    // The final copy overwrites the caller's structure from its first byte, cbSize included, so
    // the caller's size is carried over first.
    out.cbSize = info->cbSize;
    out.nSetting = static_cast<int>(e.id);
    out.nKind = static_cast<int>(e.kind);
    out.nStore = static_cast<int>(e.store);
    // Name, section, key and default are handed out as pointers into the tables, not as copies;
    // the caller must not free or change them.
    out.szName = e.enumerator;
    out.szSection = e.section;
    out.szKey = e.key;
    out.dwMinimum = e.rule.minimum;
    out.dwMaximum = e.rule.maximum;
    out.dwMaxLength = e.rule.maxLength;
    const TsDefaultRow* row = TsDefaultRowOf(e);
    // A row without a text means the default depends on the machine. Such a setting gets both
    // HAS_DEFAULT and DEFAULT_MACHINE, with szDefault null, so a caller must look at the flags
    // before reading a null as "no default".
    const bool machine = row && row->value == nullptr;
    if (e.store == TS_STORE_SYSTEM) out.dwFlags |= TOLVAR_INFO_READ_ONLY;
    if (e.store == TS_STORE_ADAPTER) out.dwFlags |= TOLVAR_INFO_UNSUPPORTED;
    if (row) out.dwFlags |= TOLVAR_INFO_HAS_DEFAULT;
    if (machine) out.dwFlags |= TOLVAR_INFO_DEFAULT_MACHINE;
    // The table's texts are value texts already for every kind but numbers,
    // whose defaults are small and unsigned, so the same text serves.
    out.szDefault = row ? row->value : nullptr;
    // A caller with a larger structure keeps whatever lies beyond sizeof out as it was.
    memcpy(info, &out, info->cbSize < sizeof out ? info->cbSize : sizeof out);
}

bool NameMatches(const TsCatalogueEntry& e, std::string_view name, bool digits) {
    // Digits are compared as text with the identifier in decimal, so "7" finds identifier 7 and
    // "007" does not. Keys and names are not tried in this case.
    if (digits) return std::to_string(static_cast<long>(e.id)) == name;
    const std::string_view enumerator(e.enumerator);
    // sizeof counts the terminator, hence 9 - 1 = 8 characters cut. The prefix itself is not
    // checked, so each enumerator has to begin with it.
    const std::string_view shortName = enumerator.substr(sizeof "SETTING_" - 1);
    return TsEqualIgnoringAsciiCase(name, e.key) || TsEqualIgnoringAsciiCase(name, enumerator) ||
           TsEqualIgnoringAsciiCase(name, shortName);
}

}  // namespace

void TsCopyOutText(const std::string& text, char* buffer, DWORD size) {
    if (buffer && size > 0) TsIniCopyOut(text, buffer, size);
}

// The pointers lead into the catalogue's own array. A store number that no entry has gives an
// empty list.
std::vector<const TsCatalogueEntry*> TsEntriesOfStore(int store) {
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    std::vector<const TsCatalogueEntry*> list;
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<int>(entries[i].store) == store) list.push_back(&entries[i]);
    }
    return list;
}

const TsDefaultRow* TsDefaultRowOf(const TsCatalogueEntry& entry) {
    size_t count = 0;
    // Other stores have no default table: rows stays null and count 0, so the loop below does not
    // touch the null pointer.
    const TsDefaultRow* rows = entry.store == TS_STORE_USER ? TsUserDefaultRows(&count)
                               : entry.store == TS_STORE_IT ? TsItDefaultRows(&count)
                                                            : nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (TsEqualIgnoringAsciiCase(rows[i].key, entry.key)) return &rows[i];
    }
    return nullptr;
}

extern "C" {

TOLVAR_DWORD TOLVAR_CALL TolvarGetSettingCount(void) {
    size_t count = 0;
    TsCatalogueEntries(&count);
    return static_cast<TOLVAR_DWORD>(count);
}

// Indexes run from 0 to TolvarGetSettingCount() - 1, and the caller sets cbSize beforehand. An
// index past the end gives ERROR_NOT_FOUND, which can also serve to end a loop.
TOLVAR_LONG TOLVAR_CALL TolvarGetSettingAt(TOLVAR_DWORD dwIndex, TOLVAR_SETTING_INFO* pInfo) {
    if (!pInfo || !TsStructSizeOk(pInfo->cbSize, sizeof *pInfo)) return ERROR_INVALID_PARAMETER;
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    if (dwIndex >= count) return ERROR_NOT_FOUND;
    FillInfo(entries[dwIndex], pInfo);
    return ERROR_SUCCESS;
}

TOLVAR_LONG TOLVAR_CALL TolvarDescribeSetting(int nSetting, TOLVAR_SETTING_INFO* pInfo) {
    if (!pInfo || !TsStructSizeOk(pInfo->cbSize, sizeof *pInfo)) return ERROR_INVALID_PARAMETER;
    const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
    if (!e) return ERROR_NOT_FOUND;
    FillInfo(*e, pInfo);
    return ERROR_SUCCESS;
}

TOLVAR_LONG TOLVAR_CALL TolvarFindSetting(const char* szName, int* pnSetting) {
    if (!szName || !pnSetting) return ERROR_INVALID_PARAMETER;
    const std::string_view name(szName);
    // One to nine digits are taken as an identifier; anything else, "-1" included, is compared as
    // a name.
    const bool digits = !name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == name.npos;
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        // The first match in catalogue order wins. Without one, *pnSetting keeps its old value.
        if (!NameMatches(entries[i], name, digits)) continue;
        *pnSetting = static_cast<int>(entries[i].id);
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_FOUND;
}

const char* TOLVAR_CALL TolvarGetStoreName(int nStore) {
    return nStore >= 0 && nStore <= TOLVAR_STORE_MASTER ? kStoreNames[nStore] : nullptr;
}

const char* TOLVAR_CALL TolvarGetStoreLabel(int nStore) {
    return nStore >= 0 && nStore <= TOLVAR_STORE_MASTER ? kStoreLabels[nStore] : nullptr;
}

const char* TOLVAR_CALL TolvarGetKindName(int nKind) {
    // The kind's number is the index, so kKindNames must follow the order of the SETTING_TYPE_
    // numbers. A number outside the range gives null, as with stores.
    return nKind >= SETTING_TYPE_BOOL && nKind <= SETTING_TYPE_BINARY ? kKindNames[nKind] : nullptr;
}

}  // extern "C"
