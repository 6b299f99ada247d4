// What the files of the describing interface share: the lookups, the
// copying out of texts and value arrays, the defaults, and the one writer of
// several values into their stores that reset and load go through.
#ifndef TOLVAR_SETTINGS_DESCRIBE_INTERNAL_H
#define TOLVAR_SETTINGS_DESCRIBE_INTERNAL_H

#include <string>
#include <vector>

#include "TolvarDescribe.h"
#include "TolvarSettings.h"
#include "catalogue.h"
#include "upkeep/default_table.h"

// Stored values longer than any rule allows are read far enough to be told
// apart from valid ones.
const DWORD kTsDescribeReadSize = 1024;

// The catalogue entry of an identifier, or null.
inline const TsCatalogueEntry* TsDescribedEntry(int nSetting) { return TsCatalogueFind(static_cast<long>(nSetting)); }

// The first version of every structure ends after its last member; smaller
// sizes come from no caller.
inline bool TsStructSizeOk(TOLVAR_DWORD cbSize, size_t full) { return cbSize >= full; }

// Copies text into a caller's buffer, cut and terminated; nothing for a null
// buffer or size 0.
void TsCopyOutText(const std::string& text, char* buffer, DWORD size);

// A store's settings, in catalogue order.
std::vector<const TsCatalogueEntry*> TsEntriesOfStore(int store);

// The row of the built-in default table that holds the entry's default, or
// null (system, adapter and IT-tool settings, SsoCiscoMode).
const TsDefaultRow* TsDefaultRowOf(const TsCatalogueEntry& entry);

// One value of a store as the interface hands it out (outcome and source 0).
void TsFillStoreValue(TOLVAR_STORE_VALUE* v, const TsCatalogueEntry& e, long result, const std::string& text);

// Copies values out: *written (may be null) their number; 122 when count is
// too small (nothing copied), else 0.
long TsHandOutValues(const std::vector<TOLVAR_STORE_VALUE>& values, TOLVAR_STORE_VALUE* out, DWORD count,
                     TOLVAR_DWORD* written);

// A default as a value text: which is TOLVAR_DEFAULT_*, *source says where
// it came from. settings may be null for the built-in default only. 0; 87
// for another which or no object; 1168 when there is none; the master
// file's answer for TOLVAR_DEFAULT_MASTER (1168, 2, 23 or 13).
long TsDefaultOf(CTolvarSettings* settings, const TsCatalogueEntry& entry, int which, std::string* text, int* source);

// TolvarGetDefault on an object, or with settings null on the built-in
// table alone; not guarded.
long TsDefaultText(CTolvarSettings* settings, int nSetting, int nWhich, char* szValue, TOLVAR_DWORD dwSize,
                   int* pnSource);

// One value on its way into its store.
struct TsPendingValue {
    const TsCatalogueEntry* entry;
    std::string canonical;
    TOLVAR_STORE_VALUE* out;  // where the outcome goes; may be null
};

// One changed value's announcement, made once every hold is given back.
struct TsAnnouncement {
    TOLVAR_SETTING setting;
    DWORD lParam;
};

void TsAnnounceAll(CTolvarSettings& settings, const std::vector<TsAnnouncement>& posts);

// Writes checked values into their stores under one hold of the lock: one
// batch and one replace per store, in the order per-user, IT-policy,
// adapter-defaults, IT-tool, each value only when it differs from the stored
// one. At the first store that cannot be written, it and those after it stay
// as they were, and the stores written before it are put back to the bytes
// they held, the last written first. Outcomes go to each value's out, the
// reasons of a failure to *problems (one a line), and the announcements of
// the values changed in the end to *posts, for the caller to make once its
// own hold is given back too. 0, or 87 when a store could not be written.
long TsApplyToStores(CTolvarSettings& settings, std::vector<TsPendingValue>* pending, std::string* problems,
                     std::vector<TsAnnouncement>* posts);

#endif
