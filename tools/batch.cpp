// A batch of checked values, written all or nothing.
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

// Writes every change whose value differs from the store's. When a write
// fails, the changes already made are set back to what was read before, in
// reverse order.
bool TsApplyBatch(CTolvarSettings& settings, std::vector<TsChange>* changes, TsBatchFailure* failure) {
    std::vector<TsValue> before(changes->size());
    std::vector<bool> hadValue(changes->size());
    for (size_t i = 0; i < changes->size(); ++i) {
        hadValue[i] = TsReadExact(settings, *(*changes)[i].entry, &before[i]) == ERROR_SUCCESS;
    }
    std::vector<size_t> done;
    for (size_t i = 0; i < changes->size(); ++i) {
        TsChange& c = (*changes)[i];
        if (hadValue[i] && TsSameValue(before[i], c.value)) continue;
        long code = TsWriteSetting(settings, *c.entry, c.value);
        if (code != ERROR_SUCCESS) {
            failure->entry = c.entry;
            failure->code = code;
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                TsChange& back = (*changes)[*it];
                bool ok = hadValue[*it] && TsWriteSetting(settings, *back.entry, before[*it]) == ERROR_SUCCESS;
                // A key that had no value cannot be taken out again through
                // the library; it is named instead.
                (ok ? failure->restored : failure->notRestored).push_back(back.entry->key);
                back.changed = !ok;
            }
            return false;
        }
        c.changed = true;
        done.push_back(i);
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
