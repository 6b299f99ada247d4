// The describing interface: the catalogue, its value rules and defaults, and
// the store-wide operations (reset, dump, load), each store changed with one
// replace of its file under one hold of the settings lock.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "TolvarDescribe.h"
#include "TolvarSettings.h"
#include "ascii.h"
#include "c_boundary.h"
#include "caller_file.h"
#include "catalogue.h"
#include "describe_access.h"
#include "files.h"
#include "ini_engine.h"
#include "locations/system_settings.h"
#include "profile.h"
#include "settings_lock.h"
#include "store_snapshot.h"
#include "store_writable.h"
#include "upkeep/default_table.h"
#include "value_text.h"

#if defined(TOLVAR_PROJECT_VERSION_MAJOR) && (TOLVAR_PROJECT_VERSION_MAJOR != TOLVAR_SETTINGS_VERSION_MAJOR || \
                                              TOLVAR_PROJECT_VERSION_MINOR != TOLVAR_SETTINGS_VERSION_MINOR || \
                                              TOLVAR_PROJECT_VERSION_PATCH != TOLVAR_SETTINGS_VERSION_PATCH)
#error "TolvarDescribe.h gives another version than the project's"
#endif

namespace {

// Passed as the default of the profile reads that must tell a missing key from an empty one: when
// it comes back, the key is absent. An empty default would make the two look alike.
const char kMissingText[] = TOLVAR_MISSING_TEXT;
// Put before a value name to show where a system setting lies; Origin hands the joined text out in
// szFile.
const char kRegistryKey[] = "HKEY_LOCAL_MACHINE\\" TS_KEY_SUITE;
// Stored values longer than any rule allows are read far enough to be told
// apart from valid ones.
const DWORD kReadSize = 1024;

// The store order of a load: every multi-store change goes through them in
// this order, so two loaders never meet in opposite orders.
const int kStores[] = {TOLVAR_STORE_USER, TOLVAR_STORE_IT, TOLVAR_STORE_ADAPTER, TOLVAR_STORE_IT_TOOL};

// One result code with its symbolic name and its wording. The result functions hand these pointers
// out directly, which works because the literals live as long as the program; callers must not
// free them.
struct CodeName {
    TOLVAR_LONG code;
    const char* name;
    const char* text;
};

// FindCode takes the first row that matches, so a code should stand here once. A result code
// without a row has no name, and TolvarGetResultText answers it with a fixed sentence.
const CodeName kCodes[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS", "done"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "the file is missing"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "this user may not write it"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "memory ran out"},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA",
     "a read-only system setting, a stored value that is missing or not valid even after the repair, or a value "
     "that breaks its rule"},
    {ERROR_CRC, "ERROR_CRC", "the file fails its checksum"},
    {ERROR_READ_FAULT, "ERROR_READ_FAULT", "the file cannot be read"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER",
     "the identifier is not in the catalogue or is of another kind, a value was refused, or the store file could not "
     "be written"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {ERROR_NOT_FOUND, "ERROR_NOT_FOUND",
     "not found: a registry value is missing, a per-user text was missing and its store made anew (the value is "
     "there now), or there is no such setting or default"},
    {static_cast<TOLVAR_LONG>(E_FAIL), "E_FAIL", "the per-user file could not be made from the master copy"},
};

// Null when the code has no row; both callers test for that before they use the row.
const CodeName* FindCode(TOLVAR_LONG code) {
    for (const CodeName& c : kCodes) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

// Indexed by store number, in the order of TsStore with the master copy after it: TS_STORE_IT is 2
// and gives "it". A new store must take the same place in this table, in the labels below and in
// the enumeration.
const char* const kStoreNames[] = {"system", "user", "it", "adapter", "it-tool", "master"};
// The wording for problem texts, indexed just as kStoreNames is.
const char* const kStoreLabels[] = {"system", "per-user", "IT-policy", "adapter-defaults", "IT-tool", "master"};
// Indexed by the SETTING_TYPE value, so the order here must follow that enumeration;
// TolvarGetKindName keeps the index between its first and last kind.
const char* const kKindNames[] = {"flag", "number", "text", "binary"};

// For output buffers that a caller may leave out: with a null buffer or a size of 0 nothing is
// written.
void CopyOut(const std::string& text, char* buffer, DWORD size) {
    if (buffer && size > 0) TsIniCopyOut(text, buffer, size);
}

// A store's settings, in catalogue order.
std::vector<const TsCatalogueEntry*> EntriesOf(int store) {
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    std::vector<const TsCatalogueEntry*> list;
    for (size_t i = 0; i < count; ++i) {
        // The cast relies on TsStore and the TOLVAR_STORE numbers agreeing. The list keeps
        // catalogue order, and DumpText counts on that to pair values with entries by index. A
        // number that no entry carries gives an empty list.
        if (static_cast<int>(entries[i].store) == store) list.push_back(&entries[i]);
    }
    return list;
}

// The built-in default of an entry, decided now (the CCX flag follows the
// machine's feature flag, as the IT fill does).
bool BuiltInDefault(const TsCatalogueEntry& entry, std::string* text, bool* machine) {
    size_t count = 0;
    // Only the per-user and IT stores have a table of defaults. For the others rows is null and
    // count stays 0, so the loop does not run and the answer is false.
    const TsDefaultRow* rows = entry.store == TS_STORE_USER ? TsUserDefaultRows(&count)
                               : entry.store == TS_STORE_IT ? TsItDefaultRows(&count)
                                                            : nullptr;
    for (size_t i = 0; i < count; ++i) {
        // Rows are matched by key alone, without regard to ASCII case. The section is not
        // compared, so within one table a key must stand for one setting.
        if (!TsEqualIgnoringAsciiCase(rows[i].key, entry.key)) continue;
        // A row without a fixed value is one whose default depends on the machine;
        // TsDefaultTextNow settles the text at the time of the call.
        if (machine) *machine = rows[i].value == nullptr;
        *text = TsDefaultTextNow(rows[i]);
        // The table holds stored texts; the interface speaks value texts.
        std::string canonical;
        // When the table's text does not convert, it is handed out as it stands and the answer is
        // still true.
        if (TsValueFromStored(entry, *text, &canonical)) *text = canonical;
        return true;
    }
    return false;
}

// The same search as BuiltInDefault, but it decides nothing and returns the table's own pointer,
// which FillInfo can pass on without keeping a copy. Null has two meanings, told apart by
// *machine: true for a row whose default the machine decides, false when there is no row.
const char* StaticBuiltIn(const TsCatalogueEntry& entry, bool* machine) {
    *machine = false;
    size_t count = 0;
    const TsDefaultRow* rows = entry.store == TS_STORE_USER ? TsUserDefaultRows(&count)
                               : entry.store == TS_STORE_IT ? TsItDefaultRows(&count)
                                                            : nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!TsEqualIgnoringAsciiCase(rows[i].key, entry.key)) continue;
        *machine = rows[i].value == nullptr;
        return rows[i].value ? rows[i].value : nullptr;
    }
    return nullptr;
}

// The checksum test is the provisioner's own, protected for derived classes.
class MasterCheck : public CUserSettings {
public:
    // Zero from IsFileCorrupted is the sound answer; any other result counts as a damaged file.
    bool Sound(const char* path) { return IsFileCorrupted(path) == 0; }
};

// Null and empty paths answer false before TsFindFirst is asked, and a folder of that name does
// not count as a file.
bool IsFile(const char* path) {
    BOOL folder = FALSE;
    return path && *path && TsFindFirst(path, &folder) && !folder;
}

// The master file's value of a per-user setting; the caller holds the lock.
long MasterValue(const CTolvarSettings& settings, const TsCatalogueEntry& entry, std::string* text) {
    // Only per-user settings have a value in the master copy.
    if (entry.store != TS_STORE_USER) return ERROR_NOT_FOUND;
    const char* master = TsDescribeAccess::StoreFile(settings, TOLVAR_STORE_MASTER);
    if (!IsFile(master)) return ERROR_FILE_NOT_FOUND;
    MasterCheck check;
    // The checksum is tested before a key is read, so no value is taken from a damaged master. The
    // failures keep separate codes because Origin treats a missing or damaged file differently
    // from a sound one that lacks a valid value.
    if (!check.Sound(master)) return ERROR_CRC;
    char stored[kReadSize];
    TsGetPrivateProfileString(entry.section, entry.key, kMissingText, stored, sizeof stored, master);
    if (strcmp(stored, kMissingText) == 0) return ERROR_NOT_FOUND;
    return TsValueFromStored(entry, stored, text) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// A request for the master or the built-in default asks that source alone; a reset takes the
// master's value first and the table's if there is none. *source is set only with ERROR_SUCCESS.
// settings may be null for the built-in default, which needs no file.
long DefaultOf(CTolvarSettings* settings, const TsCatalogueEntry& entry, int which, std::string* text, int* source) {
    if (which == TOLVAR_DEFAULT_MASTER || which == TOLVAR_DEFAULT_RESET) {
        if (!settings) return ERROR_INVALID_PARAMETER;
        // Held over the checksum test and the read, so both speak of the same file. ResetValues
        // calls this while it has a hold of its own, so the lock must allow a second hold by the
        // same holder.
        CSettingsLock lock;
        const long master = MasterValue(*settings, entry, text);
        if (master == ERROR_SUCCESS) {
            *source = TOLVAR_DEFAULT_MASTER;
            return ERROR_SUCCESS;
        }
        // A request for the master alone reports why it failed. A reset goes on to the built-in
        // table after any of those failures, a missing or damaged master included.
        if (which == TOLVAR_DEFAULT_MASTER) return master;
    } else if (which != TOLVAR_DEFAULT_BUILT_IN) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!BuiltInDefault(entry, text, nullptr)) return ERROR_NOT_FOUND;
    *source = TOLVAR_DEFAULT_BUILT_IN;
    return ERROR_SUCCESS;
}

// Fills a local structure in full and copies it out at the end, so the caller's structure is never
// half filled. The texts are pointers into the catalogue and the default tables, not copies.
void FillInfo(const TsCatalogueEntry& e, TOLVAR_SETTING_INFO* info) {
    TOLVAR_SETTING_INFO out;
    memset(&out, 0, sizeof out);
    // Carried over from the caller, because the copy at the end overwrites this member too.
    out.cbSize = info->cbSize;
    out.nSetting = static_cast<int>(e.id);
    out.nKind = static_cast<int>(e.kind);
    out.nStore = static_cast<int>(e.store);
    out.szName = e.enumerator;
    out.szSection = e.section;
    out.szKey = e.key;
    out.dwMinimum = e.rule.minimum;
    out.dwMaximum = e.rule.maximum;
    out.dwMaxLength = e.rule.maxLength;
    bool machine = false;
    const char* stored = StaticBuiltIn(e, &machine);
    if (e.store == TS_STORE_SYSTEM) out.dwFlags |= TOLVAR_INFO_READ_ONLY;
    if (e.store == TS_STORE_ADAPTER) out.dwFlags |= TOLVAR_INFO_UNSUPPORTED;
    // A default that the machine decides has no fixed text: both flags are set while szDefault
    // stays null, so a caller must look at the flags before it takes null for "no default".
    if (stored || machine) out.dwFlags |= TOLVAR_INFO_HAS_DEFAULT;
    if (machine) out.dwFlags |= TOLVAR_INFO_DEFAULT_MACHINE;
    // The table's texts are value texts already for every kind but numbers,
    // whose defaults are small and unsigned, so the same text serves.
    out.szDefault = stored;
    // The callers have passed SizeOk, so the whole structure is copied. A larger cbSize is cut to
    // the local size, as more would read past the local; the caller's extra tail keeps what it
    // held.
    memcpy(info, &out, info->cbSize < sizeof out ? info->cbSize : sizeof out);
}

// The first version of every structure ends after its last member; smaller
// sizes come from no caller.
bool SizeOk(TOLVAR_DWORD cbSize, size_t full) { return cbSize >= full; }

// Null when the identifier is not catalogued; it takes the plain int of the C interface.
const TsCatalogueEntry* Entry(int nSetting) { return TsCatalogueFind(static_cast<long>(nSetting)); }

// The whole structure is cleared first, so source and outcome start at 0 and no leftover stack
// bytes reach a caller when HandOut copies the structures as raw memory.
void FillValue(TOLVAR_STORE_VALUE* v, const TsCatalogueEntry& e, long result, const std::string& text) {
    memset(v, 0, sizeof *v);
    v->nSetting = static_cast<int>(e.id);
    v->lResult = static_cast<TOLVAR_LONG>(result);
    TsIniCopyOut(text, v->szValue, sizeof v->szValue);
}

// ---- one store's values -----------------------------------------------------

// Reads every setting of a store from one read of its file; the caller
// holds the lock. The stored text of a missing key is the marker.
void ReadStoreValues(const char* file, int store, std::vector<TOLVAR_STORE_VALUE>* values) {
    CProfileBatch batch(file);
    for (const TsCatalogueEntry* e : EntriesOf(store)) {
        char stored[kReadSize];
        batch.GetString(e->section, e->key, kMissingText, stored, sizeof stored);
        TOLVAR_STORE_VALUE v;
        std::string canonical;
        // A missing key gives ERROR_NOT_FOUND and an empty text. DumpText later tells it by that
        // code, not by the text, since a stored value may be empty as well.
        if (strcmp(stored, kMissingText) == 0) {
            FillValue(&v, *e, ERROR_NOT_FOUND, std::string());
        } else if (TsValueFromStored(*e, stored, &canonical)) {
            FillValue(&v, *e, ERROR_SUCCESS, canonical);
        } else {
            // The broken text itself is handed out beside ERROR_INVALID_DATA, so the caller can
            // show what the store really holds.
            FillValue(&v, *e, ERROR_INVALID_DATA, stored);
        }
        values->push_back(v);
    }
}

long DumpStore(CTolvarSettings& settings, int store, std::vector<TOLVAR_STORE_VALUE>* values) {
    // The stores with a file of their own run without a gap from user to IT tool. The system store
    // below them and the master copy above them are refused.
    if (store < TOLVAR_STORE_USER || store > TOLVAR_STORE_IT_TOOL) return ERROR_INVALID_PARAMETER;
    // One hold from providing the file to reading it, so no program that takes the same lock
    // writes in between.
    CSettingsLock lock;
    // Provisioned as a first read would, and no further: a per-user key that
    // is missing is told, not repaired by replacing the user's whole file.
    if (store == TOLVAR_STORE_USER) TsDescribeAccess::ProvideUser(settings);
    const char* file = TsDescribeAccess::StoreFile(settings, store);
    // Run before the read, so the dump shows the defaults that the fill puts in for missing keys.
    // A store without a path has nothing to fill and is passed over.
    if (store == TOLVAR_STORE_IT && file[0] != '\0') TsDescribeAccess::FillIt(settings);
    ReadStoreValues(file, store, values);
    return ERROR_SUCCESS;
}

// One checked value on its way to a store. canonical is the value text, not yet the stored form.
// out points into an array that belongs to the caller or to ResetValues, so that array must not
// grow or move until the outcomes are set.
struct Pending {
    const TsCatalogueEntry* entry;
    std::string canonical;
    TOLVAR_STORE_VALUE* out;  // where the outcome goes; may be null
};

void SetOutcome(Pending& p, int outcome) {
    if (p.out) p.out->nOutcome = outcome;
}

// One changed value's announcement, made once every hold is given back.
struct Announcement {
    TOLVAR_SETTING setting;
    // The value itself for flags and numbers; TOLVAR_MISSING_NUMBER for texts and binary values.
    DWORD lParam;
};

// Posts in the order ChangedValues gives: the stores in kStores order, and within a store the
// order in which the values came. The caller must have given back its own hold first.
void AnnounceAll(CTolvarSettings& settings, const std::vector<Announcement>& posts) {
    for (const Announcement& a : posts) TsDescribeAccess::Announce(settings, a.setting, a.lParam);
}

// One store's part of a load or a reset.
struct StoreChange {
    // ByStore sets the store and its values, WriteStore adds what it wrote and the old bytes,
    // SetBack marks a store that was restored, and ChangedValues reads the result.
    int store = 0;
    // Pointers into the pending vector, which must keep its size as long as this structure is in
    // use.
    std::vector<Pending*> values;
    std::vector<Pending*> written;  // those that differed from the store
    bool setBack = false;           // written, then put back as it was
    // What the store held before, while a later store may still fail.
    std::unique_ptr<CStoreSnapshot> before;
};

void SetOutcomes(const std::vector<Pending*>& values, int outcome) {
    for (Pending* p : values) SetOutcome(*p, outcome);
}

// The pending values by store, in kStores order, stores without values left out.
std::vector<StoreChange> ByStore(std::vector<Pending>* pending) {
    // A system setting matches none of kStores and would drop out here without a word, so it has
    // to be refused before this point.
    std::vector<StoreChange> stores;
    for (int store : kStores) {
        StoreChange change;
        change.store = store;
        for (Pending& p : *pending) {
            if (static_cast<int>(p.entry->store) == store) change.values.push_back(&p);
        }
        // Moved, not copied, because the unique_ptr in StoreChange cannot be copied. Leaving out
        // empty stores keeps ApplyToStores from opening or providing files that no value concerns.
        if (!change.values.empty()) stores.push_back(std::move(change));
    }
    return stores;
}

// Takes the values that differ from the store into the batch; false when a
// write was refused.
bool TakeChanges(CProfileBatch& batch, StoreChange* change) {
    for (Pending* p : change->values) {
        char stored[kReadSize];
        batch.GetString(p->entry->section, p->entry->key, kMissingText, stored, sizeof stored);
        std::string current;
        // Compared as value texts, not as stored bytes: a stored text written in another form but
        // with the same meaning counts as unchanged and is left alone. A missing or broken stored
        // value never compares equal, so it is written.
        if (strcmp(stored, kMissingText) != 0 && TsValueFromStored(*p->entry, stored, &current) &&
            current == p->canonical) {
            SetOutcome(*p, TOLVAR_OUTCOME_UNCHANGED);
            continue;
        }
        // The value text becomes the store's own form first; only texts are then quoted for the
        // INI line.
        std::string text = TsStoredText(*p->entry, p->canonical);
        if (p->entry->kind == SETTING_TYPE_SZ) text = TsIniQuoteValue(text);
        // Noted before the write is tried. If the write is refused, WriteStore clears this list
        // and does not commit the batch.
        change->written.push_back(p);
        if (!batch.WriteString(p->entry->section, p->entry->key, text.c_str())) return false;
    }
    return true;
}

// Writes one store in one batch and one replace, keeping its old bytes first
// when keepBefore. False, with the reason in *problems, when it cannot be
// written: it is then as it was.
bool WriteStore(CTolvarSettings& settings, StoreChange* change, bool keepBefore, std::string* problems) {
    // An empty path means that the store has no file. The path is fetched once and serves the lock
    // test, the batch, the snapshot and the problem text.
    const char* file = TsDescribeAccess::StoreFile(settings, change->store);
    // Nothing is written, the per-user copy included, without the store's
    // lock.
    const bool locked = TsSettingsLockAllowsWrite(file) != FALSE;
    // A missing per-user file is first made from the master copy, so the
    // next read's repair cannot replace what is written now.
    if (locked && change->store == TOLVAR_STORE_USER) TsDescribeAccess::ProvideUser(settings);
    // Made after ProvideUser, so that the batch works on the file which that step may have put in
    // place.
    CProfileBatch batch(file);
    // The order of the tests matters: without the lock or without a path, TakeChanges does not run
    // and nothing is compared or put into the batch.
    bool ok = locked && file[0] != '\0' && TakeChanges(batch, change);
    // The old bytes are kept after TakeChanges, which shows whether anything will change at all,
    // and before Commit, which replaces the file. The last store needs no copy, since no later
    // store can fail after it.
    if (ok && keepBefore && !change->written.empty()) change->before.reset(new CStoreSnapshot(file));
    if (ok) ok = batch.Commit() != FALSE;
    if (ok) {
        SetOutcomes(change->written, TOLVAR_OUTCOME_CHANGED);
        return true;
    }
    // Set on all values of the store, so those that TakeChanges had marked unchanged become not
    // written too. The cleared list then keeps SetBack and ChangedValues from treating the store
    // as written.
    SetOutcomes(change->values, TOLVAR_OUTCOME_NOT_WRITTEN);
    change->written.clear();
    // The system error is read only when a file was there to be written. Without the lock, or
    // without a path, it would belong to some earlier call, so those two cases have their own
    // wording.
    const std::string why = !locked   ? TsSettingsLockRefusal()
                            : file[0] ? std::string(file) + ": " + TsSystemErrorText(TsLastSystemError())
                                      : std::string("it has no file");
    *problems += std::string("the ") + kStoreLabels[change->store] + " store could not be written (" + why +
                 "); it is as it was\n";
    return false;
}

// Puts a store written earlier in the same hold back as it was.
void SetBack(StoreChange* change, std::string* problems) {
    // Every value of this store was equal to the stored one, so there is nothing to undo and no
    // line to report.
    if (change->written.empty()) return;
    const std::string label = kStoreLabels[change->store];
    // ApplyToStores comes here only for stores that had another one after them, so WriteStore was
    // told to keep their old bytes. Kept tells whether that worked, and without it Restore is not
    // tried.
    if (change->before && change->before->Kept() && change->before->Restore()) {
        SetOutcomes(change->written, TOLVAR_OUTCOME_SET_BACK);
        // Together with setBack this undoes the report as well: ChangedValues leaves the store
        // out, because its values are the old ones again.
        change->setBack = true;
        *problems += "the " + label + " store is set back as it was\n";
        return;
    }
    // The system error explains a restore that failed; when the bytes were never kept there is no
    // such error to show. In both cases the outcomes stay changed and the values are still
    // announced, since the store does hold the new ones.
    const std::string why = change->before && change->before->Kept() ? TsSystemErrorText(TsLastSystemError())
                                                                     : std::string("its old bytes could not be kept");
    *problems += "the " + label + " store could not be set back (" + why + "); it keeps the new values\n";
}

// The announcements of the values that are changed in the end.
std::vector<Announcement> ChangedValues(const std::vector<StoreChange>& stores) {
    std::vector<Announcement> posts;
    for (const StoreChange& change : stores) {
        // A store that was set back holds its old values, so an announcement would report a change
        // that is no longer there.
        if (change.setBack) continue;
        for (const Pending* p : change.written) {
            const SETTING_TYPE kind = p->entry->kind;
            // The checked text of a flag or number is decimal, so "250" is announced as 250. Texts
            // and binary values get the fixed marker, and a listener has to read the value itself.
            const DWORD lParam = kind == SETTING_TYPE_BOOL || kind == SETTING_TYPE_DWORD
                                     ? static_cast<DWORD>(std::stoul(p->canonical))
                                     : static_cast<DWORD>(TOLVAR_MISSING_NUMBER);
            posts.push_back({p->entry->id, lParam});
        }
    }
    return posts;
}

// Writes the values into their stores under one hold: one batch and one
// replace per store, in kStores order, each value only when it differs from
// the stored one. At the first store that cannot be written, it and those
// after it stay as they were, and the stores written before it are set back
// to the bytes they held, the last written first, again one replace each:
// so the whole change is all or nothing, as far as the set-back can be
// written. The announcements of the values changed in the end go to *posts,
// for the caller to make once its own hold is given back too.
long ApplyToStores(CTolvarSettings& settings, std::vector<Pending>* pending, std::string* problems,
                   std::vector<Announcement>* posts) {
    // The vector keeps its size from here on; its elements point into *pending and carry the state
    // that the set-back and the announcements need.
    std::vector<StoreChange> stores = ByStore(pending);
    long result = ERROR_SUCCESS;
    {
        // The hold spans the writes and the set-back, so a program that waits for the lock does
        // not start between two stores of one change. It ends with this block.
        CSettingsLock lock;
        size_t done = 0;
        while (done < stores.size() && WriteStore(settings, &stores[done], done + 1 < stores.size(), problems)) ++done;
        // done counts the stores that were written. With user, IT and IT tool pending and the IT
        // tool failing, done is 2: WriteStore has marked the third store's values itself, the
        // first loop starts at 3 and marks none, and the second sets back IT and then user.
        if (done < stores.size()) {
            result = ERROR_INVALID_PARAMETER;
            for (size_t i = done + 1; i < stores.size(); ++i) SetOutcomes(stores[i].values, TOLVAR_OUTCOME_NOT_WRITTEN);
            // The test runs before the decrement, so with done at 2 the body sees 1 and 0, and
            // with done at 0 it does not run. An ordinary countdown to 0 would never end with an
            // unsigned index.
            for (size_t i = done; i-- > 0;) SetBack(&stores[i], problems);
        }
    }
    *posts = ChangedValues(stores);
    return result;
}

// Checks values before anything is written: catalogued, not system, given
// once, and within the rule. Problems one a line, each led by where.
bool CheckValues(TOLVAR_STORE_VALUE* values, DWORD count, const std::vector<std::string>& where,
                 std::vector<Pending>* pending, std::string* problems) {
    // The loop goes on after a problem, so one call reports the problems of all values. LoadValues
    // drops the pending list when the answer is false, so a partly filled list is never written.
    bool ok = true;
    for (DWORD i = 0; i < count; ++i) {
        // Values parsed from a file bring their line numbers in where; for an array given directly
        // it is empty and the index stands in, as in "values[3]".
        const std::string at = i < where.size() ? where[i] : "values[" + std::to_string(i) + "]";
        const TsCatalogueEntry* e = Entry(values[i].nSetting);
        std::string why;
        std::string canonical;
        if (!e) {
            *problems += at + ": " + std::to_string(values[i].nSetting) + " is no catalogued setting\n";
            ok = false;
            continue;
        }
        bool twice = false;
        // Only earlier entries are compared, so the first of several passes and each later one is
        // reported against that first. Repeats are refused even when their values agree, and an
        // earlier entry counts although its own value was refused.
        for (DWORD j = 0; j < i; ++j) {
            if (values[j].nSetting != values[i].nSetting) continue;
            const std::string first = j < where.size() ? where[j] : "values[" + std::to_string(j) + "]";
            *problems += at + ": " + e->key + " is given twice (also on " + first + ")\n";
            twice = true;
            break;
        }
        if (twice) {
            ok = false;
            continue;
        }
        // The caller's array need not be terminated, so the last byte is overwritten to make the
        // text end inside its field. This changes the caller's own memory.
        values[i].szValue[sizeof values[i].szValue - 1] = '\0';
        if (!TsCheckValueText(*e, values[i].szValue, &canonical, &why)) {
            *problems += at + ": " + e->key + ": " + why + "\n";
            ok = false;
            continue;
        }
        // The address is kept so that the outcome lands in the given array, which must therefore
        // stay in place until ApplyToStores is done.
        pending->push_back({e, canonical, &values[i]});
    }
    return ok;
}

long LoadValues(CTolvarSettings& settings, TOLVAR_STORE_VALUE* values, DWORD count,
                const std::vector<std::string>& where, std::string* problems) {
    // A null pointer with a count of 0 is an empty load: it writes nothing and succeeds.
    if (!values && count > 0) return ERROR_INVALID_PARAMETER;
    // Cleared before the checks, so that after a refusal no entry carries an outcome from an
    // earlier call.
    for (DWORD i = 0; i < count; ++i) values[i].nOutcome = TOLVAR_OUTCOME_NONE;
    std::vector<Pending> pending;
    // No store is opened unless every value has passed.
    if (!CheckValues(values, count, where, &pending, problems)) return ERROR_INVALID_DATA;
    std::vector<Announcement> posts;
    const long result = ApplyToStores(settings, &pending, problems, &posts);
    // Made whatever the result is: after a failed set-back a store keeps new values, and those
    // must be announced although the load as a whole failed. ApplyToStores has given back its hold
    // by now.
    AnnounceAll(settings, posts);
    return result;
}

// Parses INI text into values; where[i] says which line value i came from.
long ParseText(std::string_view text, std::vector<TOLVAR_STORE_VALUE>* values, std::vector<std::string>* where,
               std::string* problems) {
    bool ok = true;
    // Notes a problem and lets the loop go on, so one pass tells of all bad lines. After the first
    // one the result can no longer be success.
    auto problem = [&](size_t line, const std::string& what) {
        *problems += "line " + std::to_string(line) + ": " + what + "\n";
        ok = false;
    };
    std::vector<std::pair<const TsCatalogueEntry*, size_t>> seen;
    for (const TsIniLine& line : TsIniLines(text)) {
        // A section header needs no step of its own, because each value line carries the section
        // it stands in.
        if (line.kind == TsIniLine::BLANK || line.kind == TsIniLine::COMMENT || line.kind == TsIniLine::SECTION) {
            continue;
        }
        if (line.kind == TsIniLine::OTHER) {
            // '#' lines are comments to many INI readers, so a file written
            // by hand may have them.
            if (line.text.front() == '#') continue;
            // Taking the first character needs a text that is not empty; blank lines have a kind
            // of their own and were passed over above.
            problem(line.number, line.text.front() == '[' ? "a section header ends with ]" : "not a KEY=VALUE line");
            continue;
        }
        const std::string key(line.key);
        if (line.section.empty()) {
            problem(line.number, "a value before the first [SECTION]");
            continue;
        }
        // A line such as "#KEY=VALUE" is split like any value line, with the mark as part of its
        // key. It is passed over here, as the other '#' lines are above.
        if (!key.empty() && key[0] == '#') continue;
        size_t count = 0;
        const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
        const TsCatalogueEntry* e = nullptr;
        // Searched by key alone and over all stores. That way a known key in the wrong section, or
        // a system setting, gets a message that says so and not "unknown setting".
        for (size_t i = 0; i < count && !e; ++i) {
            if (TsEqualIgnoringAsciiCase(key, entries[i].key)) e = &entries[i];
        }
        if (!e) {
            problem(line.number, "unknown setting \"" + key + "\"");
            continue;
        }
        // This test must come before the section is compared: system settings have a null section
        // in the catalogue.
        if (e->store == TS_STORE_SYSTEM) {
            problem(line.number, std::string(e->key) + " is a read-only system setting");
            continue;
        }
        if (!TsEqualIgnoringAsciiCase(line.section, e->section)) {
            problem(line.number,
                    std::string(e->key) + " belongs in [" + e->section + "], not [" + std::string(line.section) + "]");
            continue;
        }
        bool twice = false;
        // The catalogue entry is compared, not the spelling, so two lines that differ only in the
        // case of the key count as repeats.
        for (const auto& s : seen) {
            if (s.first != e) continue;
            problem(line.number,
                    std::string(e->key) + " is given twice (also on line " + std::to_string(s.second) + ")");
            twice = true;
        }
        if (twice) continue;
        // Recorded before the value is checked, so a second line for the same key is reported as a
        // repeat even when the first one had a bad value.
        seen.emplace_back(e, line.number);
        std::string canonical;
        std::string why;
        if (!TsCheckValueText(*e, line.value, &canonical, &why)) {
            problem(line.number, std::string(e->key) + ": " + why);
            continue;
        }
        TOLVAR_STORE_VALUE v;
        // The checked text goes out in place of the line's own spelling. lResult says success,
        // since there is a value; whether it gets written is told later in the outcome.
        FillValue(&v, *e, ERROR_SUCCESS, canonical);
        values->push_back(v);
        where->push_back("line " + std::to_string(line.number));
    }
    // Added only when nothing else was found wrong; otherwise the lines above already tell why
    // there are no values.
    if (ok && values->empty()) {
        *problems += "the text holds no values\n";
        ok = false;
    }
    // On failure *values still holds the lines that passed, and the callers report their number,
    // but LoadFile does not write them.
    return ok ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// The full number is told before the size is tested, so a caller can ask with a count of 0 and
// then call again with enough room. The copy is all or nothing: a list that does not fit is not
// handed out in part.
long HandOut(const std::vector<TOLVAR_STORE_VALUE>& values, TOLVAR_STORE_VALUE* out, DWORD count,
             TOLVAR_DWORD* written) {
    if (written) *written = static_cast<TOLVAR_DWORD>(values.size());
    if (count < values.size()) return ERROR_INSUFFICIENT_BUFFER;
    // An empty vector may have a null data pointer, and out may be null as well; memcpy must not
    // be given null even for 0 bytes.
    if (!values.empty()) memcpy(out, values.data(), values.size() * sizeof values[0]);
    return ERROR_SUCCESS;
}

// values must come from a dump of the same store: values[i] is taken to belong to the store's i-th
// catalogue entry.
std::string DumpText(int store, const std::vector<TOLVAR_STORE_VALUE>& values) {
    std::string text;
    const std::vector<const TsCatalogueEntry*> entries = EntriesOf(store);
    std::vector<std::string> sections;
    for (const TsCatalogueEntry* e : entries) {
        bool known = false;
        // Sections are gathered in the order in which they first appear, so each header is written
        // once even if its settings do not lie side by side in the catalogue.
        for (const std::string& s : sections) known = known || s == e->section;
        if (!known) sections.push_back(e->section);
    }
    for (size_t s = 0; s < sections.size(); ++s) {
        // An empty line goes before every section but the first.
        text += (s ? "\r\n[" : "[") + sections[s] + "]\r\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            const TsCatalogueEntry& e = *entries[i];
            if (sections[s] != e.section) continue;
            const TOLVAR_STORE_VALUE& v = values[i];
            if (v.lResult == ERROR_NOT_FOUND) {
                // Missing and broken values become comment lines, so the dump still tells of them
                // while ParseText passes over them when the text is loaded again.
                text += std::string("; ") + e.key + ": missing from the store\r\n";
            } else if (v.lResult != ERROR_SUCCESS) {
                text += std::string("; ") + e.key + ": not valid (" + TsValueRuleText(e) + ")\r\n";
            } else {
                // Only texts are quoted, as on a write in TakeChanges, so a loaded dump gives back
                // the same text.
                const std::string value = e.kind == SETTING_TYPE_SZ ? TsIniQuoteValue(v.szValue) : v.szValue;
                text += std::string(e.key) + "=" + value + "\r\n";
            }
        }
    }
    return text;
}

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
        const long found = DefaultOf(&settings, *e, TOLVAR_DEFAULT_RESET, &text, &source);
        // Without a default the code of the failed lookup is stored as the result, and that keeps
        // the value out of the pending list below.
        FillValue(&v, *e, found, text);
        v.nSource = source;
        // A setting without a default stays as it is in its store and does not stop the others
        // from being reset.
        if (found != ERROR_SUCCESS) v.nOutcome = TOLVAR_OUTCOME_NO_DEFAULT;
        values->push_back(v);
    }
    std::vector<Pending> pending;
    for (TOLVAR_STORE_VALUE& v : *values) {
        // The addresses are taken only now that the list is complete, since a growing vector could
        // move its elements. Entry cannot give null here, as the identifiers came from the
        // catalogue.
        if (v.lResult == ERROR_SUCCESS) pending.push_back({Entry(v.nSetting), v.szValue, &v});
    }
    std::vector<Announcement> posts;
    const long result = ApplyToStores(settings, &pending, problems, &posts);
    // Given back by hand before the announcements, so that a receiver which reads its settings at
    // once is not kept waiting by this hold.
    lock.Unlock();
    AnnounceAll(settings, posts);
    return result;
}

long ResetStore(CTolvarSettings& settings, int store, TOLVAR_STORE_VALUE* out, DWORD count, TOLVAR_DWORD* written) {
    // Only these two stores have defaults to go back to: a built-in table each, and the master
    // copy for the per-user one.
    if (store != TOLVAR_STORE_USER && store != TOLVAR_STORE_IT) return ERROR_INVALID_PARAMETER;
    const std::vector<const TsCatalogueEntry*> entries = EntriesOf(store);
    if (written) *written = static_cast<TOLVAR_DWORD>(entries.size());
    // Refused before anything is written, so the caller can come back with more room and nothing
    // has changed. A count of 0 resets the store without handing out the values.
    if (count > 0 && count < entries.size()) return ERROR_INSUFFICIENT_BUFFER;
    std::vector<TOLVAR_STORE_VALUE> values;
    std::string problems;
    const long result = ResetValues(settings, entries, &values, &problems);
    // The size was tested above, so this cannot fail for lack of room and the result of the reset
    // stays the answer. The values go out after a failed write too, because their outcomes tell
    // what happened.
    if (out && count > 0) HandOut(values, out, count, written);
    return result;
}

long ResetSetting(CTolvarSettings& settings, int nSetting, TOLVAR_STORE_VALUE* out) {
    const TsCatalogueEntry* e = Entry(nSetting);
    if (!e) return ERROR_NOT_FOUND;
    if (e->store == TS_STORE_SYSTEM) return ERROR_INVALID_DATA;
    std::vector<TOLVAR_STORE_VALUE> values;
    std::string problems;
    long result = ResetValues(settings, {e}, &values, &problems);
    // The list holds just the one setting. Without a default nothing was pending and the write
    // reports success, so the code of the failed lookup takes its place.
    if (values[0].lResult != ERROR_SUCCESS) result = values[0].lResult;
    if (out) *out = values[0];
    return result;
}

// Tells where a read would find its value without doing what a read does: the per-user file is not
// provided, the IT store is not filled and nothing is repaired.
long Origin(CTolvarSettings& settings, const TsCatalogueEntry& e, TOLVAR_SETTING_ORIGIN* origin) {
    TOLVAR_SETTING_ORIGIN out;
    memset(&out, 0, sizeof out);
    out.cbSize = origin->cbSize;
    out.nStore = static_cast<int>(e.store);
    CSettingsLock lock;
    if (e.store == TS_STORE_SYSTEM) {
        TsIniCopyOut(std::string(kRegistryKey) + e.key, out.szFile, sizeof out.szFile);
        const BOOL read = TsDescribeAccess::ReadSystemText(settings, e.id, out.szStored, sizeof out.szStored);
        out.nOrigin = read ? TOLVAR_ORIGIN_REGISTRY : TOLVAR_ORIGIN_MISSING;
        // Emptied so that a failed read leaves no partial text for the caller.
        if (!read) out.szStored[0] = '\0';
    } else {
        const char* file = TsDescribeAccess::StoreFile(settings, static_cast<int>(e.store));
        TsIniCopyOut(file, out.szFile, sizeof out.szFile);
        char stored[kReadSize];
        TsGetPrivateProfileString(e.section, e.key, kMissingText, stored, sizeof stored, file);
        const bool missing = strcmp(stored, kMissingText) == 0;
        std::string canonical;
        // A stored value counts as the origin only if it is valid; it is then shown as value text,
        // not in its stored form.
        if (!missing && TsValueFromStored(e, stored, &canonical)) {
            out.nOrigin = TOLVAR_ORIGIN_STORE;
            TsIniCopyOut(canonical, out.szStored, sizeof out.szStored);
        } else {
            // A broken value is shown just as it is stored, a missing one as empty, even when the
            // origin turns out to be the master or the built-in table.
            TsIniCopyOut(missing ? std::string() : std::string(stored), out.szStored, sizeof out.szStored);
            out.nOrigin = TOLVAR_ORIGIN_MISSING;
            std::string text;
            if (e.store == TS_STORE_USER) {
                // A read replaces the per-user file with the master copy, or
                // rebuilds the master first when it cannot be copied.
                const char* master = TsDescribeAccess::StoreFile(settings, TOLVAR_STORE_MASTER);
                const long fromMaster = MasterValue(settings, e, &text);
                // A sound master with a valid value is what the read would copy. A missing or
                // damaged one would be rebuilt from the built-in defaults. A sound master whose
                // value is missing or broken leaves the origin at missing, since copying it would
                // bring no value.
                if (fromMaster == ERROR_SUCCESS) {
                    out.nOrigin = TOLVAR_ORIGIN_MASTER;
                } else if (fromMaster == ERROR_FILE_NOT_FOUND || fromMaster == ERROR_CRC) {
                    out.nOrigin = TOLVAR_ORIGIN_BUILT_IN;
                }
                // The path shown so far is that of the per-user file; for a value that would come
                // by way of the master it is replaced by the master's.
                if (out.nOrigin != TOLVAR_ORIGIN_MISSING) TsIniCopyOut(master, out.szFile, sizeof out.szFile);
            } else if (e.store == TS_STORE_IT && missing && BuiltInDefault(e, &text, nullptr)) {
                // The fill gives a missing key its default; a present value,
                // even a broken one, stays.
                out.nOrigin = TOLVAR_ORIGIN_BUILT_IN;
            }
        }
    }
    lock.Unlock();
    // The same bounded copy as in FillInfo: no more than the local structure, whatever larger size
    // the caller states.
    memcpy(origin, &out, origin->cbSize < sizeof out ? origin->cbSize : sizeof out);
    return ERROR_SUCCESS;
}

long Writable(CTolvarSettings& settings, const TsCatalogueEntry& e, std::string* why) {
    if (e.store == TS_STORE_SYSTEM) {
        *why = "a read-only system setting";
        return ERROR_INVALID_DATA;
    }
    const char* file = TsDescribeAccess::StoreFile(settings, static_cast<int>(e.store));
    // Every refusal becomes ERROR_ACCESS_DENIED; only *why tells the cases apart.
    return TsStoreFileWritable(file, e.store == TS_STORE_USER, why) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

long GetValueText(CTolvarSettings& settings, const TsCatalogueEntry& e, std::string* text) {
    // Held over both reads of the text and binary cases, so that the length and the bytes belong
    // to the same stored value.
    CSettingsLock lock;
    switch (e.kind) {
        case SETTING_TYPE_BOOL: {
            int v = 0;
            const long r = settings.GetSetting(e.id, &v);
            if (r == ERROR_SUCCESS) *text = std::to_string(v);
            return r;
        }
        case SETTING_TYPE_DWORD: {
            unsigned long v = 0;
            const long r = settings.GetSetting(e.id, &v);
            if (r == ERROR_SUCCESS) *text = std::to_string(v);
            return r;
        }
        case SETTING_TYPE_SZ: {
            char buffer[kReadSize];
            long r = settings.GetSetting(e.id, buffer, sizeof buffer);
            // The repair has just provided the value; the second read is real.
            if (r == ERROR_NOT_FOUND && e.store == TS_STORE_USER) r = settings.GetSetting(e.id, buffer, sizeof buffer);
            if (r == ERROR_SUCCESS) *text = buffer;
            return r;
        }
        case SETTING_TYPE_BINARY: {
            unsigned char bytes[TOLVAR_MAX_BINARY_LENGTH];
            long r = settings.GetSetting(e.id, bytes, sizeof bytes);
            // For binary values the second read is tried in every store, not only in the per-user
            // one.
            if (r == ERROR_NOT_FOUND) r = settings.GetSetting(e.id, bytes, sizeof bytes);
            if (r != ERROR_SUCCESS) return r;
            // The store keeps no length, but its text does: two digits a byte.
            char stored[kReadSize];
            const char* file = TsDescribeAccess::StoreFile(settings, static_cast<int>(e.store));
            const DWORD digits = TsGetPrivateProfileString(e.section, e.key, "", stored, sizeof stored, file);
            // An odd number of digits is rounded up: 5 digits give 3 bytes, 8 give 4. The cap is
            // needed because the stored text may be longer than the byte buffer.
            size_t n = (digits + 1) / 2;
            if (n > sizeof bytes) n = sizeof bytes;
            text->clear();
            for (size_t i = 0; i < n; ++i) {
                *text += TsHexDigit(bytes[i] >> 4);
                *text += TsHexDigit(bytes[i]);
            }
            return ERROR_SUCCESS;
        }
    }
    // Reached only by a kind that the switch does not name.
    return ERROR_INVALID_PARAMETER;
}

long SetValueText(CTolvarSettings& settings, int nSetting, const char* szValue) {
    const TsCatalogueEntry* e = Entry(nSetting);
    if (!szValue) return ERROR_INVALID_PARAMETER;
    if (!e) return ERROR_INVALID_PARAMETER;
    std::string canonical;
    std::string why;
    // A null value and an unknown identifier were refused before this. A system setting answers
    // ERROR_INVALID_DATA whatever the value is, because the value is checked only afterwards.
    if (e->store == TS_STORE_SYSTEM) return ERROR_INVALID_DATA;
    // The reason is dropped here; a caller who wants it asks TolvarCheckValueText.
    if (!TsCheckValueText(*e, szValue, &canonical, &why)) return ERROR_INVALID_PARAMETER;
    switch (e->kind) {
        case SETTING_TYPE_BOOL:
            return settings.SetSetting(e->id, canonical == "1" ? 1 : 0);
        case SETTING_TYPE_DWORD:
            return settings.SetSetting(e->id, static_cast<unsigned long>(std::stoul(canonical)));
        case SETTING_TYPE_SZ:
            return settings.SetSetting(e->id, canonical.c_str());
        case SETTING_TYPE_BINARY: {
            // The extra byte keeps the vector from being empty, so an empty value is passed on as
            // a real pointer with a length of 0.
            std::vector<unsigned char> bytes(canonical.size() / 2 + 1);
            // Two digits a byte, the high half first: "0A1F" gives 10 and 31.
            for (size_t i = 0; i + 1 < canonical.size(); i += 2) {
                bytes[i / 2] =
                    static_cast<unsigned char>(TsHexDigitValue(canonical[i]) * 16 + TsHexDigitValue(canonical[i + 1]));
            }
            // The length comes from the digits, not from the vector, which is one byte longer.
            return settings.SetSetting(e->id, bytes.data(), static_cast<unsigned long>(canonical.size() / 2));
        }
    }
    return ERROR_INVALID_PARAMETER;
}

long LoadFile(CTolvarSettings& settings, const char* szPath, TOLVAR_STORE_VALUE* out, DWORD count,
              TOLVAR_DWORD* pdwCount, std::string* problems) {
    if (!szPath) return ERROR_INVALID_PARAMETER;
    // Read whole before the lock is taken: a slow or odd file holds up no
    // other program of the suite.
    std::string bytes;
    std::string why;
    if (!TsReadCallerFile(szPath, &bytes, &why)) {
        *problems += std::string(szPath) + ": " + why + "\n";
        return ERROR_READ_FAULT;
    }
    std::vector<TOLVAR_STORE_VALUE> values;
    std::vector<std::string> where;
    long result = ParseText(bytes, &values, &where, problems);
    // Told even when the parse failed; it is then the number of lines that passed.
    if (pdwCount) *pdwCount = static_cast<TOLVAR_DWORD>(values.size());
    if (result != ERROR_SUCCESS) return result;
    // Refused before anything is written, so the caller can try again with a larger array. With a
    // null out the load goes ahead and no values are handed back.
    if (out && count < values.size()) return ERROR_INSUFFICIENT_BUFFER;
    result = LoadValues(settings, values.data(), static_cast<DWORD>(values.size()), where, problems);
    // Copied after a failed load as well, because the outcomes say which values were not written
    // or were set back. The list cannot be empty here, since ParseText refuses a text without
    // values.
    if (out) memcpy(out, values.data(), values.size() * sizeof values[0]);
    return result;
}

}  // namespace

// ---- C++ ---------------------------------------------------------------------

TOLVAR_LONG TolvarGetStorePath(const CTolvarSettings& settings, int nStore, char* szPath, TOLVAR_DWORD dwSize) {
    if (!szPath || dwSize == 0) return ERROR_INVALID_PARAMETER;
    const char* file = TsDescribeAccess::StoreFile(settings, nStore);
    // Null means a store number that is not known. An empty path is a different case, a store
    // without a file, and goes out as empty text with success.
    if (!file) return ERROR_INVALID_PARAMETER;
    TsIniCopyOut(file, szPath, dwSize);
    return ERROR_SUCCESS;
}

TOLVAR_LONG TolvarGetDefault(CTolvarSettings& settings, int nSetting, int nWhich, char* szValue, TOLVAR_DWORD dwSize,
                             int* pnSource) {
    return TsGuarded([&] {
        // All returns of the lambda must have one type for it to be deduced; the casts fix that
        // type as long.
        if (!szValue || dwSize == 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        const TsCatalogueEntry* e = Entry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        std::string text;
        int source = 0;
        const long r = DefaultOf(&settings, *e, nWhich, &text, &source);
        if (r == ERROR_SUCCESS) {
            // The buffer and the source are written on success only, so after an error both keep
            // what they held.
            CopyOut(text, szValue, dwSize);
            if (pnSource) *pnSource = source;
        }
        return r;
    });
}

TOLVAR_LONG TolvarGetSettingOrigin(CTolvarSettings& settings, int nSetting, TOLVAR_SETTING_ORIGIN* pOrigin) {
    return TsGuarded([&] {
        // The caller must set cbSize before the call; a structure smaller than this one is refused
        // before anything is written into it.
        if (!pOrigin || !SizeOk(pOrigin->cbSize, sizeof *pOrigin)) return static_cast<long>(ERROR_INVALID_PARAMETER);
        const TsCatalogueEntry* e = Entry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        return Origin(settings, *e, pOrigin);
    });
}

TOLVAR_LONG TolvarIsWritable(CTolvarSettings& settings, int nSetting, char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuarded([&] {
        const TsCatalogueEntry* e = Entry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        std::string why;
        const long r = Writable(settings, *e, &why);
        // Success empties the buffer, so no reason from an earlier call is left in it.
        CopyOut(r == ERROR_SUCCESS ? std::string() : why, szWhy, dwWhySize);
        return r;
    });
}

TOLVAR_LONG TolvarGetValueText(CTolvarSettings& settings, int nSetting, char* szValue, TOLVAR_DWORD dwSize) {
    return TsGuarded([&] {
        if (!szValue || dwSize == 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        const TsCatalogueEntry* e = Entry(nSetting);
        // The describing functions answer ERROR_NOT_FOUND for an unknown identifier. Here that
        // code is kept for a value that is missing.
        if (!e) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::string text;
        const long r = GetValueText(settings, *e, &text);
        if (r == ERROR_SUCCESS) CopyOut(text, szValue, dwSize);
        return r;
    });
}

TOLVAR_LONG TolvarSetValueText(CTolvarSettings& settings, int nSetting, const char* szValue) {
    return TsGuarded([&] { return SetValueText(settings, nSetting, szValue); });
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
        // Null is accepted with a count of 0, which asks for the number of values only.
        if (!pValues && dwCount > 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::vector<TOLVAR_STORE_VALUE> values;
        const long r = DumpStore(settings, nStore, &values);
        if (r != ERROR_SUCCESS) return r;
        return HandOut(values, pValues, dwCount, pdwWritten);
    });
}

TOLVAR_LONG TolvarDumpStoreText(CTolvarSettings& settings, int nStore, char* szText, TOLVAR_DWORD dwSize,
                                TOLVAR_DWORD* pdwNeeded) {
    return TsGuarded([&] {
        std::vector<TOLVAR_STORE_VALUE> values;
        const long r = DumpStore(settings, nStore, &values);
        if (r != ERROR_SUCCESS) return r;
        const std::string text = DumpText(nStore, values);
        // Counts the closing zero, and is told before the buffer is tested, so a first call with a
        // null szText learns how much to allocate.
        if (pdwNeeded) *pdwNeeded = static_cast<TOLVAR_DWORD>(text.size() + 1);
        if (!szText || dwSize < text.size() + 1) {
            // Emptied and not cut short: part of a dump could still be parsed and would pass for a
            // store with fewer values.
            if (szText && dwSize > 0) szText[0] = '\0';
            return static_cast<long>(ERROR_INSUFFICIENT_BUFFER);
        }
        memcpy(szText, text.c_str(), text.size() + 1);
        return static_cast<long>(ERROR_SUCCESS);
    });
}

TOLVAR_LONG TolvarLoadValues(CTolvarSettings& settings, TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                             char* szProblems, TOLVAR_DWORD dwProblemsSize) {
    return TsGuarded([&] {
        std::string problems;
        // With an empty where list the problems are led by the index of the value.
        const long r = LoadValues(settings, pValues, dwCount, {}, &problems);
        CopyOut(problems, szProblems, dwProblemsSize);
        return r;
    });
}

TOLVAR_LONG TolvarLoadFile(CTolvarSettings& settings, const char* szPath, TOLVAR_STORE_VALUE* pValues,
                           TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwCount, char* szProblems,
                           TOLVAR_DWORD dwProblemsSize) {
    return TsGuarded([&] {
        std::string problems;
        const long r = LoadFile(settings, szPath, pValues, dwCount, pdwCount, &problems);
        CopyOut(problems, szProblems, dwProblemsSize);
        return r;
    });
}

// ---- C -----------------------------------------------------------------------

extern "C" {

// Fixed when the library was compiled, so a program can compare it at run time with the version of
// the header it was built with.
TOLVAR_DWORD TOLVAR_CALL TolvarGetVersion(void) { return TOLVAR_SETTINGS_VERSION; }

const char* TOLVAR_CALL TolvarGetVersionString(void) { return TOLVAR_SETTINGS_VERSION_STRING; }

const char* TOLVAR_CALL TolvarGetResultName(TOLVAR_LONG lResult) {
    const CodeName* c = FindCode(lResult);
    return c ? c->name : nullptr;
}

const char* TOLVAR_CALL TolvarGetResultText(TOLVAR_LONG lResult) {
    const CodeName* c = FindCode(lResult);
    return c ? c->text : "not a result code of the settings library";
}

TOLVAR_DWORD TOLVAR_CALL TolvarGetSettingCount(void) {
    size_t count = 0;
    TsCatalogueEntries(&count);
    return static_cast<TOLVAR_DWORD>(count);
}

TOLVAR_LONG TOLVAR_CALL TolvarGetSettingAt(TOLVAR_DWORD dwIndex, TOLVAR_SETTING_INFO* pInfo) {
    if (!pInfo || !SizeOk(pInfo->cbSize, sizeof *pInfo)) return ERROR_INVALID_PARAMETER;
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    // A caller may count up from 0 until this answer comes, without asking for the number of
    // settings first.
    if (dwIndex >= count) return ERROR_NOT_FOUND;
    FillInfo(entries[dwIndex], pInfo);
    return ERROR_SUCCESS;
}

TOLVAR_LONG TOLVAR_CALL TolvarDescribeSetting(int nSetting, TOLVAR_SETTING_INFO* pInfo) {
    if (!pInfo || !SizeOk(pInfo->cbSize, sizeof *pInfo)) return ERROR_INVALID_PARAMETER;
    const TsCatalogueEntry* e = Entry(nSetting);
    if (!e) return ERROR_NOT_FOUND;
    FillInfo(*e, pInfo);
    return ERROR_SUCCESS;
}

TOLVAR_LONG TOLVAR_CALL TolvarFindSetting(const char* szName, int* pnSetting) {
    if (!szName || !pnSetting) return ERROR_INVALID_PARAMETER;
    const std::string_view name(szName);
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    // Up to nine digits count as an identifier, anything else as a name. The number is compared as
    // text, so "007" does not find an identifier of 7.
    const bool digits = !name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == name.npos;
    for (size_t i = 0; i < count; ++i) {
        const TsCatalogueEntry& e = entries[i];
        const std::string_view enumerator(e.enumerator);
        // sizeof counts the closing zero of the literal, so 8 characters are cut off and
        // HIDE_TRAY_ICON finds SETTING_HIDE_TRAY_ICON. substr throws when the text is shorter than
        // that, so every enumerator in the catalogue must be at least as long as the prefix.
        const std::string_view shortName = enumerator.substr(sizeof "SETTING_" - 1);
        const bool match = digits
                               ? std::to_string(static_cast<long>(e.id)) == name
                               : TsEqualIgnoringAsciiCase(name, e.key) || TsEqualIgnoringAsciiCase(name, enumerator) ||
                                     TsEqualIgnoringAsciiCase(name, shortName);
        if (match) {
            *pnSetting = static_cast<int>(e.id);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NOT_FOUND;
}

const char* TOLVAR_CALL TolvarGetStoreName(int nStore) {
    // nStore is any int a caller cares to pass, so both ends are tested before it serves as an
    // index.
    return nStore >= 0 && nStore <= TOLVAR_STORE_MASTER ? kStoreNames[nStore] : nullptr;
}

const char* TOLVAR_CALL TolvarGetStoreLabel(int nStore) {
    return nStore >= 0 && nStore <= TOLVAR_STORE_MASTER ? kStoreLabels[nStore] : nullptr;
}

const char* TOLVAR_CALL TolvarGetKindName(int nKind) {
    return nKind >= SETTING_TYPE_BOOL && nKind <= SETTING_TYPE_BINARY ? kKindNames[nKind] : nullptr;
}

TOLVAR_LONG TOLVAR_CALL TolvarGetValueRuleText(int nSetting, char* szText, TOLVAR_DWORD dwSize) {
    return TsGuarded([&] {
        const TsCatalogueEntry* e = Entry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        if (!szText || dwSize == 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        CopyOut(TsValueRuleText(*e), szText, dwSize);
        return static_cast<long>(ERROR_SUCCESS);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarCheckValueText(int nSetting, const char* szValue, char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuarded([&] {
        const TsCatalogueEntry* e = Entry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        std::string canonical;
        // This text stays when szValue is null, because the check that would replace it is then
        // not reached.
        std::string why = "no value given";
        long r = ERROR_SUCCESS;
        if (e->store == TS_STORE_SYSTEM) {
            // Called for its wording alone; the code for a system setting is fixed on the next
            // line, whatever the check returns.
            TsCheckValueText(*e, "", &canonical, &why);
            r = ERROR_INVALID_DATA;
        } else if (!szValue || !TsCheckValueText(*e, szValue, &canonical, &why)) {
            r = ERROR_INVALID_PARAMETER;
        }
        CopyOut(r == ERROR_SUCCESS ? std::string() : why, szWhy, dwWhySize);
        return r;
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetStorePath(HTOLVARSETTINGS hSettings, int nStore, char* szPath, TOLVAR_DWORD dwSize) {
    // The reference s picks the C++ overload of the same name, which does the work; passing the
    // handle would call this function again without end. The wrappers below work in the same way.
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarGetStorePath(s, nStore, szPath, dwSize); });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetDefault(HTOLVARSETTINGS hSettings, int nSetting, int nWhich, char* szValue,
                                         TOLVAR_DWORD dwSize, int* pnSource) {
    // The C++ overload has its own guard, so this call needs none around it.
    if (hSettings) return TolvarGetDefault(hSettings->settings, nSetting, nWhich, szValue, dwSize, pnSource);
    // Without an object only the built-in table can answer.
    if (nWhich != TOLVAR_DEFAULT_BUILT_IN) return ERROR_INVALID_PARAMETER;
    return TsGuarded([&] {
        if (!szValue || dwSize == 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        const TsCatalogueEntry* e = Entry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        std::string text;
        int source = 0;
        // DefaultOf does not touch its settings argument for the built-in default, the only one
        // that gets this far.
        const long r = DefaultOf(nullptr, *e, nWhich, &text, &source);
        if (r == ERROR_SUCCESS) {
            CopyOut(text, szValue, dwSize);
            if (pnSource) *pnSource = source;
        }
        return r;
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetSettingOrigin(HTOLVARSETTINGS hSettings, int nSetting,
                                               TOLVAR_SETTING_ORIGIN* pOrigin) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarGetSettingOrigin(s, nSetting, pOrigin); });
}

TOLVAR_LONG TOLVAR_CALL TolvarIsWritable(HTOLVARSETTINGS hSettings, int nSetting, char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarIsWritable(s, nSetting, szWhy, dwWhySize); });
}

TOLVAR_LONG TOLVAR_CALL TolvarGetValueText(HTOLVARSETTINGS hSettings, int nSetting, char* szValue,
                                           TOLVAR_DWORD dwSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarGetValueText(s, nSetting, szValue, dwSize); });
}

TOLVAR_LONG TOLVAR_CALL TolvarSetValueText(HTOLVARSETTINGS hSettings, int nSetting, const char* szValue) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarSetValueText(s, nSetting, szValue); });
}

TOLVAR_LONG TOLVAR_CALL TolvarResetSetting(HTOLVARSETTINGS hSettings, int nSetting, TOLVAR_STORE_VALUE* pResult) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) { return TolvarResetSetting(s, nSetting, pResult); });
}

TOLVAR_LONG TOLVAR_CALL TolvarResetStore(HTOLVARSETTINGS hSettings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                         TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten) {
    return TsGuardedOn(hSettings,
                       [&](CTolvarSettings& s) { return TolvarResetStore(s, nStore, pValues, dwCount, pdwWritten); });
}

TOLVAR_LONG TOLVAR_CALL TolvarDumpStore(HTOLVARSETTINGS hSettings, int nStore, TOLVAR_STORE_VALUE* pValues,
                                        TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwWritten) {
    return TsGuardedOn(hSettings,
                       [&](CTolvarSettings& s) { return TolvarDumpStore(s, nStore, pValues, dwCount, pdwWritten); });
}

TOLVAR_LONG TOLVAR_CALL TolvarDumpStoreText(HTOLVARSETTINGS hSettings, int nStore, char* szText, TOLVAR_DWORD dwSize,
                                            TOLVAR_DWORD* pdwNeeded) {
    return TsGuardedOn(hSettings,
                       [&](CTolvarSettings& s) { return TolvarDumpStoreText(s, nStore, szText, dwSize, pdwNeeded); });
}

TOLVAR_LONG TOLVAR_CALL TolvarParseStoreText(const char* szText, TOLVAR_DWORD dwLength, TOLVAR_STORE_VALUE* pValues,
                                             TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwCount, char* szProblems,
                                             TOLVAR_DWORD dwProblemsSize) {
    return TsGuarded([&] {
        if (!szText || !pdwCount || (!pValues && dwCount > 0)) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::vector<TOLVAR_STORE_VALUE> values;
        std::vector<std::string> where;
        std::string problems;
        // The length bounds the text, so szText needs no closing zero. No store is read or written
        // here, which is why the function takes no handle.
        long r = ParseText(std::string_view(szText, dwLength), &values, &where, &problems);
        // Copied before the result is looked at, so the problems of a failed parse reach the
        // caller.
        CopyOut(problems, szProblems, dwProblemsSize);
        *pdwCount = static_cast<TOLVAR_DWORD>(values.size());
        if (r != ERROR_SUCCESS) return r;
        // Sets *pdwCount once more, to the same number, and refuses a list that does not fit.
        return HandOut(values, pValues, dwCount, pdwCount);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarLoadValues(HTOLVARSETTINGS hSettings, TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                                         char* szProblems, TOLVAR_DWORD dwProblemsSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) {
        return TolvarLoadValues(s, pValues, dwCount, szProblems, dwProblemsSize);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarLoadFile(HTOLVARSETTINGS hSettings, const char* szPath, TOLVAR_STORE_VALUE* pValues,
                                       TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwCount, char* szProblems,
                                       TOLVAR_DWORD dwProblemsSize) {
    return TsGuardedOn(hSettings, [&](CTolvarSettings& s) {
        return TolvarLoadFile(s, szPath, pValues, dwCount, pdwCount, szProblems, dwProblemsSize);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarReadFile(const char* szPath, char* pBuffer, TOLVAR_DWORD dwSize, TOLVAR_DWORD* pdwLength,
                                       char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuarded([&] {
        if (!szPath || (!pBuffer && dwSize > 0)) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::string bytes;
        std::string why;
        if (!TsReadCallerFile(szPath, &bytes, &why)) {
            // The reason is written only when the file could not be read; a buffer that is too
            // small is told by the code and the length.
            CopyOut(why, szWhy, dwWhySize);
            return static_cast<long>(ERROR_READ_FAULT);
        }
        // Told before the size is tested, so a null pBuffer with a size of 0 asks for the length.
        // The bytes are handed out without a closing zero, so the caller must go by this length.
        if (pdwLength) *pdwLength = static_cast<TOLVAR_DWORD>(bytes.size());
        if (dwSize < bytes.size()) return static_cast<long>(ERROR_INSUFFICIENT_BUFFER);
        if (!bytes.empty()) memcpy(pBuffer, bytes.data(), bytes.size());
        return static_cast<long>(ERROR_SUCCESS);
    });
}

}  // extern "C"
