// The one writer of several values into their stores, which reset and load
// share: each store in one batch and one replace of its file under one hold
// of the settings lock, and the stores already written set back when a later
// one cannot be written.
#include <memory>
#include <string>
#include <vector>

#include "describe_access.h"
#include "describe_internal.h"
#include "files.h"
#include "ini_engine.h"
#include "profile.h"
#include "settings_lock.h"
#include "store_snapshot.h"
#include "value_text.h"

namespace {

// The store order of a load: every multi-store change goes through them in
// this order, so two loaders never meet in opposite orders.
const int kStores[] = {TOLVAR_STORE_USER, TOLVAR_STORE_IT, TOLVAR_STORE_ADAPTER, TOLVAR_STORE_IT_TOOL};

void SetOutcome(TsPendingValue& p, int outcome) {
    if (p.out) p.out->nOutcome = outcome;
}

// One store's part of a load or a reset.
struct StoreChange {
    int store = 0;
    std::vector<TsPendingValue*> values;
    std::vector<TsPendingValue*> written;  // those that differed from the store
    bool setBack = false;                  // written, then put back as it was
    // What the store held before, while a later store may still fail.
    std::unique_ptr<CStoreSnapshot> before;
};

void SetOutcomes(const std::vector<TsPendingValue*>& values, int outcome) {
    for (TsPendingValue* p : values) SetOutcome(*p, outcome);
}

// The pending values by store, in kStores order, stores without values left out.
std::vector<StoreChange> ByStore(std::vector<TsPendingValue>* pending) {
    std::vector<StoreChange> stores;
    for (int store : kStores) {
        StoreChange change;
        change.store = store;
        for (TsPendingValue& p : *pending) {
            if (static_cast<int>(p.entry->store) == store) change.values.push_back(&p);
        }
        if (!change.values.empty()) stores.push_back(std::move(change));
    }
    return stores;
}

// Takes the values that differ from the store into the batch; false when a
// write was refused.
bool TakeChanges(CProfileBatch& batch, StoreChange* change) {
    for (TsPendingValue* p : change->values) {
        char stored[kTsDescribeReadSize];
        batch.GetString(p->entry->section, p->entry->key, TOLVAR_MISSING_TEXT, stored, sizeof stored);
        std::string current;
        if (!TsIsMissingTextMarker(stored) && TsValueFromStored(*p->entry, stored, &current) &&
            current == p->canonical) {
            SetOutcome(*p, TOLVAR_OUTCOME_UNCHANGED);
            continue;
        }
        std::string text = TsStoredText(*p->entry, p->canonical);
        if (p->entry->kind == SETTING_TYPE_SZ) text = TsIniQuoteValue(text);
        change->written.push_back(p);
        if (!batch.WriteString(p->entry->section, p->entry->key, text.c_str())) return false;
    }
    return true;
}

// Writes one store in one batch and one replace, keeping its old bytes first
// when keepBefore. False, with the reason in *problems, when it cannot be
// written: it is then as it was.
bool WriteStore(CTolvarSettings& settings, StoreChange* change, bool keepBefore, std::string* problems) {
    const char* file = TsDescribeAccess::StoreFile(settings, change->store);
    // Nothing is written, the per-user copy included, without the store's
    // lock.
    const bool locked = TsSettingsLockAllowsWrite(file) != FALSE;
    // A missing per-user file is first made from the master copy, so the
    // next read's repair cannot replace what is written now.
    if (locked && change->store == TOLVAR_STORE_USER) TsDescribeAccess::ProvideUser(settings);
    CProfileBatch batch(file);
    bool ok = locked && file[0] != '\0' && TakeChanges(batch, change);
    if (ok && keepBefore && !change->written.empty()) change->before.reset(new CStoreSnapshot(file));
    if (ok) ok = batch.Commit() != FALSE;
    if (ok) {
        SetOutcomes(change->written, TOLVAR_OUTCOME_CHANGED);
        return true;
    }
    SetOutcomes(change->values, TOLVAR_OUTCOME_NOT_WRITTEN);
    change->written.clear();
    const std::string why = !locked   ? TsSettingsLockRefusal()
                            : file[0] ? std::string(file) + ": " + TsSystemErrorText(TsLastSystemError())
                                      : std::string("it has no file");
    *problems += std::string("the ") + TolvarGetStoreLabel(change->store) + " store could not be written (" + why +
                 "); it is as it was\n";
    return false;
}

// Puts a store written earlier in the same hold back as it was.
void SetBack(StoreChange* change, std::string* problems) {
    if (change->written.empty()) return;
    const std::string label = TolvarGetStoreLabel(change->store);
    if (change->before && change->before->Kept() && change->before->Restore()) {
        SetOutcomes(change->written, TOLVAR_OUTCOME_SET_BACK);
        change->setBack = true;
        *problems += "the " + label + " store is set back as it was\n";
        return;
    }
    const std::string why = change->before && change->before->Kept() ? TsSystemErrorText(TsLastSystemError())
                                                                     : std::string("its old bytes could not be kept");
    *problems += "the " + label + " store could not be set back (" + why + "); it keeps the new values\n";
}

// The announcements of the values that are changed in the end.
std::vector<TsAnnouncement> ChangedValues(const std::vector<StoreChange>& stores) {
    std::vector<TsAnnouncement> posts;
    for (const StoreChange& change : stores) {
        if (change.setBack) continue;
        for (const TsPendingValue* p : change.written) {
            const SETTING_TYPE kind = p->entry->kind;
            const DWORD lParam = kind == SETTING_TYPE_BOOL || kind == SETTING_TYPE_DWORD
                                     ? static_cast<DWORD>(std::stoul(p->canonical))
                                     : static_cast<DWORD>(TOLVAR_MISSING_NUMBER);
            posts.push_back({p->entry->id, lParam});
        }
    }
    return posts;
}

}  // namespace

void TsAnnounceAll(CTolvarSettings& settings, const std::vector<TsAnnouncement>& posts) {
    for (const TsAnnouncement& a : posts) TsDescribeAccess::Announce(settings, a.setting, a.lParam);
}

long TsApplyToStores(CTolvarSettings& settings, std::vector<TsPendingValue>* pending, std::string* problems,
                     std::vector<TsAnnouncement>* posts) {
    std::vector<StoreChange> stores = ByStore(pending);
    long result = ERROR_SUCCESS;
    {
        CSettingsLock lock;
        size_t done = 0;
        while (done < stores.size() && WriteStore(settings, &stores[done], done + 1 < stores.size(), problems)) ++done;
        if (done < stores.size()) {
            result = ERROR_INVALID_PARAMETER;
            for (size_t i = done + 1; i < stores.size(); ++i) SetOutcomes(stores[i].values, TOLVAR_OUTCOME_NOT_WRITTEN);
            for (size_t i = done; i-- > 0;) SetBack(&stores[i], problems);
        }
    }
    *posts = ChangedValues(stores);
    return result;
}
