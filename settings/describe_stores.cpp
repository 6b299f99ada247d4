// The describing interface on whole stores: a dump of every setting from one
// read of its file, as values or as INI text, and a reset of one setting or
// of a store to its defaults in one replace.
#include <string.h>

#include <string>
#include <vector>

#include "c_boundary.h"
#include "describe_access.h"
#include "describe_internal.h"
#include "ini_engine.h"
#include "profile.h"
#include "settings_lock.h"
#include "value_text.h"

namespace {

// Reads every setting of a store from one read of its file; the caller
// holds the lock. The stored text of a missing key is the marker.
void ReadStoreValues(const char* file, int store, std::vector<TOLVAR_STORE_VALUE>* values) {
    CProfileBatch batch(file);
    for (const TsCatalogueEntry* e : TsEntriesOfStore(store)) {
        char stored[kTsDescribeReadSize];
        batch.GetString(e->section, e->key, TOLVAR_MISSING_TEXT, stored, sizeof stored);
        TOLVAR_STORE_VALUE v;
        std::string canonical;
        // A value ends in one of three states: missing gives ERROR_NOT_FOUND with no text,
        // readable gives the canonical form, and anything else gives ERROR_INVALID_DATA with the
        // stored text as it stands, so the caller can still show what is in the file.
        if (TsIsMissingTextMarker(stored)) {
            TsFillStoreValue(&v, *e, ERROR_NOT_FOUND, std::string());
        } else if (TsValueFromStored(*e, stored, &canonical)) {
            TsFillStoreValue(&v, *e, ERROR_SUCCESS, canonical);
        } else {
            TsFillStoreValue(&v, *e, ERROR_INVALID_DATA, stored);
        }
        // Missing and invalid values are pushed too, so values[i] belongs to entry i of
        // TsEntriesOfStore. DumpText pairs the two lists by that index.
        values->push_back(v);
    }
}

// The hold lasts until the return, so providing the store and reading it see no other lock
// holder's write in between. A store number outside the range is refused before the lock is taken.
long DumpStore(CTolvarSettings& settings, int store, std::vector<TOLVAR_STORE_VALUE>* values) {
    if (store < TOLVAR_STORE_USER || store > TOLVAR_STORE_IT_TOOL) return ERROR_INVALID_PARAMETER;
    CSettingsLock lock;
    // Provisioned as a first read would, and no further: a per-user key that
    // is missing is told, not repaired by replacing the user's whole file.
    if (store == TOLVAR_STORE_USER) TsDescribeAccess::ProvideUser(settings);
    const char* file = TsDescribeAccess::StoreFile(settings, store);
    // Filled before the read, so that the defaults it puts in the file are part of the dump. An
    // empty path names no store, and there is nothing to fill.
    if (store == TOLVAR_STORE_IT && file[0] != '\0') TsDescribeAccess::FillIt(settings);
    ReadStoreValues(file, store, values);
    return ERROR_SUCCESS;
}

// The sections of a store's settings, in the order they first appear.
std::vector<std::string> SectionsOf(const std::vector<const TsCatalogueEntry*>& entries) {
    // A plain search rather than a sorted set, which would lose the order: entries in sections B,
    // A, B give B, A.
    std::vector<std::string> sections;
    for (const TsCatalogueEntry* e : entries) {
        bool known = false;
        for (const std::string& s : sections) known = known || s == e->section;
        if (!known) sections.push_back(e->section);
    }
    return sections;
}

// A missing or invalid value becomes a line starting with a semicolon, an INI comment, so the dump
// does not pass it off as a setting. Text values get the same quoting as when TsApplyToStores
// writes them.
std::string DumpLine(const TsCatalogueEntry& e, const TOLVAR_STORE_VALUE& v) {
    if (v.lResult == ERROR_NOT_FOUND) return std::string("; ") + e.key + ": missing from the store\r\n";
    if (v.lResult != ERROR_SUCCESS) return std::string("; ") + e.key + ": not valid (" + TsValueRuleText(e) + ")\r\n";
    const std::string value = e.kind == SETTING_TYPE_SZ ? TsIniQuoteValue(v.szValue) : v.szValue;
    return std::string(e.key) + "=" + value + "\r\n";
}

// The values must come from ReadStoreValues for the same store, since they are matched to the
// entries by position. The entries are walked once per section, which gathers a section under one
// heading even when its entries lie apart in the catalogue.
std::string DumpText(int store, const std::vector<TOLVAR_STORE_VALUE>& values) {
    std::string text;
    const std::vector<const TsCatalogueEntry*> entries = TsEntriesOfStore(store);
    const std::vector<std::string> sections = SectionsOf(entries);
    for (size_t s = 0; s < sections.size(); ++s) {
        text += (s ? "\r\n[" : "[") + sections[s] + "]\r\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (sections[s] == entries[i]->section) text += DumpLine(*entries[i], values[i]);
        }
    }
    return text;
}

// First the default of each entry is looked up and noted in *values, then those that were found
// are written together. The result is that of the writing alone: an entry without a default shows
// only in its own lResult and nOutcome.
long ResetValues(CTolvarSettings& settings, const std::vector<const TsCatalogueEntry*>& entries,
                 std::vector<TOLVAR_STORE_VALUE>* values, std::string* problems) {
    // The defaults and the writes under one hold, so no write between them
    // changes what a master value is.
    CSettingsLock lock;
    values->clear();
    values->reserve(entries.size());
    for (const TsCatalogueEntry* e : entries) {
        TOLVAR_STORE_VALUE v;
        std::string text;
        int source = 0;
        const long found = TsDefaultOf(&settings, *e, TOLVAR_DEFAULT_RESET, &text, &source);
        TsFillStoreValue(&v, *e, found, text);
        v.nSource = source;
        if (found != ERROR_SUCCESS) v.nOutcome = TOLVAR_OUTCOME_NO_DEFAULT;
        values->push_back(v);
    }
    // Each pending value points into *values, through which TsApplyToStores reports its outcome.
    // The pointers are taken once the list is complete; it must not grow until that call is over,
    // or they would dangle.
    std::vector<TsPendingValue> pending;
    for (TOLVAR_STORE_VALUE& v : *values) {
        if (v.lResult == ERROR_SUCCESS) pending.push_back({TsDescribedEntry(v.nSetting), v.szValue, &v});
    }
    std::vector<TsAnnouncement> posts;
    const long result = TsApplyToStores(settings, &pending, problems, &posts);
    // TsApplyToStores took its own hold inside this one. This outer hold is given back before the
    // broadcasts, so a receiver that reacts by taking the lock need not wait for the remaining
    // posts.
    lock.Unlock();
    TsAnnounceAll(settings, posts);
    return result;
}

long ResetStore(CTolvarSettings& settings, int store, TOLVAR_STORE_VALUE* out, DWORD count, TOLVAR_DWORD* written) {
    if (store != TOLVAR_STORE_USER && store != TOLVAR_STORE_IT) return ERROR_INVALID_PARAMETER;
    const std::vector<const TsCatalogueEntry*> entries = TsEntriesOfStore(store);
    if (written) *written = static_cast<TOLVAR_DWORD>(entries.size());
    // Checked before anything is written: with 40 settings, a count of 10 returns here with
    // *written at 40 and the store untouched. A count of 0 is no size query; it resets the store
    // and hands out no values.
    if (count > 0 && count < entries.size()) return ERROR_INSUFFICIENT_BUFFER;
    std::vector<TOLVAR_STORE_VALUE> values;
    std::string problems;
    const long result = ResetValues(settings, entries, &values, &problems);
    // Handed out after a failed write too, since nOutcome then tells what became of each value.
    // The room was checked above, so the result of the writing is the one returned.
    if (out && count > 0) TsHandOutValues(values, out, count, written);
    return result;
}

long ResetSetting(CTolvarSettings& settings, int nSetting, TOLVAR_STORE_VALUE* out) {
    const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
    if (!e) return ERROR_NOT_FOUND;
    if (e->store == TS_STORE_SYSTEM) return ERROR_INVALID_DATA;
    std::vector<TOLVAR_STORE_VALUE> values;
    std::string problems;
    long result = ResetValues(settings, {e}, &values, &problems);
    // Without a default nothing was pending and the writing reports success, so the reason found
    // in the lookup takes its place. ResetValues fills one value per entry, so values[0] exists
    // here.
    if (values[0].lResult != ERROR_SUCCESS) result = values[0].lResult;
    if (out) *out = values[0];
    return result;
}

}  // namespace

// Clears the whole structure first, so nSource and nOutcome start at zero and no stale bytes reach
// a caller. Set those two after this call, not before.
void TsFillStoreValue(TOLVAR_STORE_VALUE* v, const TsCatalogueEntry& e, long result, const std::string& text) {
    memset(v, 0, sizeof *v);
    v->nSetting = static_cast<int>(e.id);
    v->lResult = static_cast<TOLVAR_LONG>(result);
    TsIniCopyOut(text, v->szValue, sizeof v->szValue);
}

// All or nothing: a count that is too small copies no value, but *written still gets the full
// number, so a caller can ask with a count of 0 and come back with enough room.
long TsHandOutValues(const std::vector<TOLVAR_STORE_VALUE>& values, TOLVAR_STORE_VALUE* out, DWORD count,
                     TOLVAR_DWORD* written) {
    if (written) *written = static_cast<TOLVAR_DWORD>(values.size());
    if (count < values.size()) return ERROR_INSUFFICIENT_BUFFER;
    if (!values.empty()) memcpy(out, values.data(), values.size() * sizeof values[0]);
    return ERROR_SUCCESS;
}

TOLVAR_LONG TolvarResetSetting(CTolvarSettings& settings, int nSetting, TOLVAR_STORE_VALUE* pResult) {
    return TsGuarded([&] { return ResetSetting(settings, nSetting, pResult); });
}

TOLVAR_LONG TolvarResetStore(CTolvarSettings& settings, int nStore, TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                             TOLVAR_DWORD* pdwWritten) {
    return TsGuarded([&] { return ResetStore(settings, nStore, pValues, dwCount, pdwWritten); });
}

TOLVAR_LONG TolvarDumpStore(CTolvarSettings& settings, int nStore, TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                            TOLVAR_DWORD* pdwWritten) {
    return TsGuarded([&] {
        // A null array is accepted only with a count of 0, the size query. The casts here and
        // below give the returns of the lambda one type, which its deduced return type needs.
        if (!pValues && dwCount > 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::vector<TOLVAR_STORE_VALUE> values;
        const long r = DumpStore(settings, nStore, &values);
        if (r != ERROR_SUCCESS) return r;
        return TsHandOutValues(values, pValues, dwCount, pdwWritten);
    });
}

TOLVAR_LONG TolvarDumpStoreText(CTolvarSettings& settings, int nStore, char* szText, TOLVAR_DWORD dwSize,
                                TOLVAR_DWORD* pdwNeeded) {
    return TsGuarded([&] {
        std::vector<TOLVAR_STORE_VALUE> values;
        const long r = DumpStore(settings, nStore, &values);
        if (r != ERROR_SUCCESS) return r;
        const std::string text = DumpText(nStore, values);
        if (pdwNeeded) *pdwNeeded = static_cast<TOLVAR_DWORD>(text.size() + 1);
        // The size includes the terminating zero: a text of 120 characters needs 121 bytes, and a
        // buffer of 120 is refused. It then gets an empty string, not a cut dump that could pass
        // for a whole one.
        if (!szText || dwSize < text.size() + 1) {
            if (szText && dwSize > 0) szText[0] = '\0';
            return static_cast<long>(ERROR_INSUFFICIENT_BUFFER);
        }
        memcpy(szText, text.c_str(), text.size() + 1);
        return static_cast<long>(ERROR_SUCCESS);
    });
}
