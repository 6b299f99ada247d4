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

// Each store's changes go to the library as one load, which writes that store
// in one replace of its file, so a kill at any moment leaves every store as
// it was or as the batch makes it. When a store cannot be written, the stores
// already written are loaded back with what they held, again one replace
// each; a key that had no value cannot be taken out again and is named.
bool TsApplyBatch(CTolvarSettings& settings, std::vector<TsChange>* changes, TsBatchFailure* failure) {
    std::vector<TsValue> before(changes->size());
    std::vector<bool> hadValue(changes->size());
    for (size_t i = 0; i < changes->size(); ++i) {
        hadValue[i] = TsReadExact(settings, *(*changes)[i].entry, &before[i]) == ERROR_SUCCESS;
    }
    static const int kStoreOrder[] = {TOLVAR_STORE_USER, TOLVAR_STORE_IT, TOLVAR_STORE_ADAPTER, TOLVAR_STORE_IT_TOOL};
    std::vector<size_t> done;  // changes written, in the order they were
    for (int store : kStoreOrder) {
        std::vector<size_t> mine;
        std::vector<TOLVAR_STORE_VALUE> values;
        for (size_t i = 0; i < changes->size(); ++i) {
            const TsChange& c = (*changes)[i];
            if (c.entry->store != store || (hadValue[i] && TsSameValue(before[i], c.value))) continue;
            mine.push_back(i);
            values.push_back(ValueOf(*c.entry, c.value));
        }
        if (values.empty()) continue;
        const long code =
            TolvarLoadValues(settings, values.data(), static_cast<TOLVAR_DWORD>(values.size()), nullptr, 0);
        if (code == ERROR_SUCCESS) {
            for (size_t i : mine) {
                (*changes)[i].changed = true;
                done.push_back(i);
            }
            continue;
        }
        failure->entry = (*changes)[mine.front()].entry;
        failure->code = code;
        // Set back store by store, the last written first.
        for (auto it = std::rbegin(kStoreOrder); it != std::rend(kStoreOrder); ++it) {
            std::vector<size_t> back;
            std::vector<TOLVAR_STORE_VALUE> old;
            for (auto d = done.rbegin(); d != done.rend(); ++d) {
                const TsChange& c = (*changes)[*d];
                if (c.entry->store != *it) continue;
                if (!hadValue[*d]) {
                    failure->notRestored.push_back(c.entry->key);
                    continue;
                }
                back.push_back(*d);
                old.push_back(ValueOf(*c.entry, before[*d]));
            }
            if (back.empty()) continue;
            const bool ok = TolvarLoadValues(settings, old.data(), static_cast<TOLVAR_DWORD>(old.size()), nullptr, 0) ==
                            ERROR_SUCCESS;
            for (size_t d : back) {
                (ok ? failure->restored : failure->notRestored).push_back((*changes)[d].entry->key);
                (*changes)[d].changed = !ok;
            }
        }
        return false;
    }
    return true;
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
