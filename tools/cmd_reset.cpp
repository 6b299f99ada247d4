// reset: a setting, or a whole store, given its default back.
#include "TolvarDescribe.h"
#include "TolvarSettings.h"
#include "admin.h"
#include "commands.h"
#include "values.h"

namespace {
// The library resets: a whole store in one replace of its file, each changed
// value announced once the lock is given back. Each change learns whether it
// was written and the value the library gave it; the library's code.
long Reset(CTolvarSettings& settings, bool wholeStore, const TsSetting& first, std::vector<TsChange>* changes) {
    // A whole-store reset gets room for the largest store, a single reset for one answer. The
    // entries start zeroed, so a slot the library leaves alone holds no stray data.
    std::vector<TOLVAR_STORE_VALUE> results(wholeStore ? TOLVAR_MAX_STORE_SETTINGS : 1);
    long code = ERROR_SUCCESS;
    if (wholeStore) {
        TOLVAR_DWORD written = 0;
        code = TolvarResetStore(settings, first.store, results.data(), static_cast<TOLVAR_DWORD>(results.size()),
                                &written);
        // Drops the slots that were not filled, so the matching below cannot take a zeroed entry
        // for a setting. The smaller of the two numbers is used because a larger count would make
        // resize add blank entries.
        results.resize(written < results.size() ? written : results.size());
    } else {
        code = TolvarResetSetting(settings, static_cast<int>(first.id), results.data());
    }
    for (TsChange& c : *changes) {
        // Matched by id, not by position: the caller leaves settings without a default out of the
        // changes, so the two lists can differ in length. A change with no matching result keeps
        // the default the caller put in it.
        for (const TOLVAR_STORE_VALUE& r : results) {
            if (r.nSetting != static_cast<int>(c.entry->id)) continue;
            c.changed = r.nOutcome == TOLVAR_OUTCOME_CHANGED;
            std::string error;
            TsValue stored;
            // The library's value replaces the expected default only when the reset succeeded and
            // the text parses; otherwise the caller's default stays for the report.
            if (code == ERROR_SUCCESS && TsParseValue(*c.entry, r.szValue, &stored, &error)) c.value = stored;
        }
    }
    return code;
}
}  // namespace

int TsCmdReset(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    std::vector<const TsSetting*> targets;
    if (o.all) {
        // The user store stands unless TsParseStoreName sets another.
        int store = TOLVAR_STORE_USER;
        TsParseStoreName(o.store, &store);
        if (store != TOLVAR_STORE_USER && store != TOLVAR_STORE_IT) {
            return TsUsageError(o,
                                std::string("the ") + TsStoreLabel(store) +
                                    " store has no defaults to go back to; reset --all takes --store user or it",
                                out, err);
        }
        targets = TsEntriesOf(store);
    } else {
        int status = 0;
        const TsSetting* entry = TsResolveOrReport(o, o.positional[0], out, err, &status);
        if (!entry) return status;
        targets.push_back(entry);
    }

    CTolvarSettings settings(TsLocation(o));
    std::vector<TsChange> changes;
    std::vector<std::string> skipped;
    // Every default is looked up before Reset is called, so a single setting without one ends in a
    // usage error with no store reset. With --all such a setting is only noted as skipped.
    for (const TsSetting* e : targets) {
        TsDefault d = TsDefaultOf(settings, *e);
        if (!d.known) {
            if (o.all) {
                skipped.push_back(e->key);
                continue;
            }
            std::string why = e->store == TOLVAR_STORE_SYSTEM
                                  ? " is a read-only system setting"
                                  : std::string(" has no default to go back to (") + TsStoreLabel(e->store) + " store)";
            return TsUsageError(o, std::string(e->key) + why, out, err);
        }
        TsChange c;
        c.entry = e;
        c.value = d.value;
        c.from = d.from + (d.note.empty() ? "" : ": " + d.note);
        changes.push_back(c);
    }
    // For a whole store only the first target's store is used, for a single setting its id, so the
    // target list must not be empty here.
    const long code = Reset(settings, o.all, *targets.front(), &changes);
    if (code != ERROR_SUCCESS) {
        TsBatchFailure failure;
        // One code covers the whole reset, so the first change stands for all; if every target was
        // skipped, the first target does.
        failure.entry = changes.empty() ? targets.front() : changes.front().entry;
        failure.code = code;
        return TsReportBatchFailure(o, "reset", failure, out, err);
    }
    TsReportBatch(o, "reset to", changes, out);
    if (!o.json) {
        for (const std::string& key : skipped) out << key << " has no built-in default and was left as it is\n";
    }
    return TS_EXIT_OK;
}
