// A batch of checked values, written all or nothing.
#include <iterator>

#include "TolvarDescribe.h"
#include "TolvarSettings.h"
#include "admin.h"
#include "commands.h"
#include "values.h"

namespace {
std::string Joined(const std::vector<std::string>& keys) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : "") + keys[i];
    return text;
}
}  // namespace

namespace {
TOLVAR_STORE_VALUE ValueOf(const TsSetting& e, const TsValue& value) {
    TOLVAR_STORE_VALUE v = {};
    v.nSetting = e.id;
    const std::string text = TsValueText(value);
    text.copy(v.szValue, sizeof v.szValue - 1);
    return v;
}
}  // namespace

// The whole batch is one load of the library, which writes each store in one
// replace of its file, so a kill at any moment leaves every store as it was
// or as the batch makes it. When a store cannot be written, the library puts
// the stores it had already written back to the bytes they held; the values
// it could not put back are named.
bool TsApplyBatch(CTolvarSettings& settings, std::vector<TsChange>* changes, TsBatchFailure* failure) {
    std::vector<TOLVAR_STORE_VALUE> values;
    for (const TsChange& c : *changes) values.push_back(ValueOf(*c.entry, c.value));
    const long code = TolvarLoadValues(settings, values.data(), static_cast<TOLVAR_DWORD>(values.size()), nullptr, 0);
    for (size_t i = 0; i < changes->size(); ++i) (*changes)[i].changed = values[i].nOutcome == TOLVAR_OUTCOME_CHANGED;
    if (code == ERROR_SUCCESS) return true;
    failure->code = code;
    failure->entry = changes->front().entry;
    // The store that failed is the first one, in the library's order, whose
    // values were not written; the set-back went the other way.
    static const int kStoreOrder[] = {TOLVAR_STORE_USER, TOLVAR_STORE_IT, TOLVAR_STORE_ADAPTER, TOLVAR_STORE_IT_TOOL};
    bool found = false;
    for (int store : kStoreOrder) {
        for (size_t i = 0; i < changes->size() && !found; ++i) {
            found = (*changes)[i].entry->store == store && values[i].nOutcome == TOLVAR_OUTCOME_NOT_WRITTEN;
            if (found) failure->entry = (*changes)[i].entry;
        }
    }
    for (auto it = std::rbegin(kStoreOrder); it != std::rend(kStoreOrder); ++it) {
        for (size_t i = changes->size(); i-- > 0;) {
            const TsChange& c = (*changes)[i];
            if (c.entry->store != *it) continue;
            if (values[i].nOutcome == TOLVAR_OUTCOME_SET_BACK) failure->restored.push_back(c.entry->key);
            if (values[i].nOutcome == TOLVAR_OUTCOME_CHANGED) failure->notRestored.push_back(c.entry->key);
        }
    }
    return false;
}

int TsReportBatchFailure(const TsCliOptions& o, const std::string& what, const TsBatchFailure& f, std::ostream& out,
                         std::ostream& err) {
    std::string message = what + ": writing " + TsDescribed(*f.entry) + " failed: " + TsResultName(f.code) + ": " +
                          TsSettingMeaning(f.code, *f.entry, true);
    if (f.restored.empty() && f.notRestored.empty()) {
        message += " Nothing had been changed.";
    } else {
        if (!f.restored.empty()) message += " Set back: " + Joined(f.restored) + ".";
        if (!f.notRestored.empty()) message += " Could not be set back: " + Joined(f.notRestored) + ".";
    }
    if (o.json) {
        TsPrintJson(out, {{"ok", false},
                          {"setting", TsJsonSetting(*f.entry)},
                          {"error", TsJsonError(f.code, *f.entry, true)},
                          {"restored", f.restored},
                          {"notRestored", f.notRestored}});
    } else {
        err << "tolvar-settings: " << message << "\n";
    }
    return TS_EXIT_SETTINGS_ERROR;
}

// Prints the changes of a successful batch.
void TsReportBatch(const TsCliOptions& o, const char* verb, const std::vector<TsChange>& changes, std::ostream& out) {
    std::vector<std::string> unchanged;
    if (o.json) {
        TsJson changed = TsJson::array();
        for (const TsChange& c : changes) {
            if (!c.changed) {
                unchanged.push_back(c.entry->key);
                continue;
            }
            TsJson item = TsJsonSetting(*c.entry);
            item["value"] = TsValueJson(c.value);
            if (!c.from.empty()) item["from"] = c.from;
            changed.push_back(std::move(item));
        }
        TsPrintJson(out, {{"ok", true}, {"changed", std::move(changed)}, {"unchanged", unchanged}});
        return;
    }
    size_t changed = 0;
    for (const TsChange& c : changes) {
        if (!c.changed) {
            unchanged.push_back(c.entry->key);
            continue;
        }
        ++changed;
        out << TsDescribed(*c.entry) << " " << verb << " " << TsValueText(c.value)
            << (c.from.empty() ? "" : " (" + c.from + ")") << "\n";
    }
    if (changes.size() == 1 && unchanged.size() == 1) {
        out << TsDescribed(*changes[0].entry) << " already holds " << TsValueText(changes[0].value)
            << (changes[0].from.empty() ? "" : " (" + changes[0].from + ")") << "\n";
    } else if (changes.size() > 1) {
        out << changed << " changed, " << unchanged.size() << " already as given"
            << (o.itAdmin ? " (IT-administration location: not announced)" : "") << "\n";
    }
}
