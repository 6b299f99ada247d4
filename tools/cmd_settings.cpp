// get, set, list and names: every value goes through the settings library.
#include <algorithm>
#include <vector>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "commands.h"
#include "safety.h"
#include "values.h"
#include "watch.h"

namespace {
const TsSetting* Resolve(const TsCliOptions& o, const std::string& name, std::ostream& out, std::ostream& err,
                         int* status) {
    const TsSetting* entry = TsResolveSetting(name);
    if (!entry) *status = TsUsageError(o, TsUnknownSettingMessage(name), out, err);
    return entry;
}

// Why the setting's store file itself cannot be used, when it is no plain
// file or too large for the library to read (it then reads as damaged and
// takes no write); else empty.
std::string StoreFileProblem(CTolvarSettings& settings, const TsSetting& entry) {
    const std::string file = TsStoreFile(settings, entry);
    if (file.empty()) return std::string();
    char why[512];
    const int kind = TsCheckPlainFile(file.c_str(), why, sizeof why);
    if (kind != TOLVAR_FILE_NOT_PLAIN && kind != TOLVAR_FILE_TOO_LARGE) return std::string();
    return file + " " + why;
}

std::string Described(const TsSetting& e) {
    return std::string(e.key) + " (" + std::to_string(static_cast<long>(e.id)) + ")";
}
}  // namespace

int TsCmdGet(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsSetting* entry = Resolve(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    if (o.length && entry->kind != SETTING_TYPE_BINARY) {
        return TsUsageError(
            o,
            std::string("--length applies to binary settings only; ") + entry->key + " is a " + TsKindName(entry->kind),
            out, err);
    }
    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(TsLocation(o));
    // Asked before the read, which may repair the store it names.
    const TsOrigin origin = o.showOrigin ? TsOriginOf(settings, *entry) : TsOrigin();
    TsReadValue value = TsReadSetting(settings, *entry, o.length);
    if (value.code != ERROR_SUCCESS) {
        const std::string problem = StoreFileProblem(settings, *entry);
        if (!problem.empty() && !o.json) err << "tolvar-settings: " << problem << "\n";
        return TsSettingError(o, value.code, *entry, false, out, err);
    }
    if (o.json) {
        TsJson j = {{"ok", true}, {"setting", TsJsonSetting(*entry)}, {"value", value.json}};
        if (o.showOrigin) j["origin"] = {{"kind", origin.kind}, {"where", TsJsonText(origin.where)}};
        TsPrintJson(out, j);
    } else {
        if (o.showOrigin) out << origin.kind << ":" << origin.where << "\t";
        out << value.text << "\n";
    }
    return TS_EXIT_OK;
}

int TsCmdSet(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsSetting* entry = Resolve(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    const std::string text = TsCommandLineValueText(*entry, o.positional[1]);
    std::string error;
    TsValue value;
    // Every value is checked in full, its range included, before the library
    // is called, so a refused value never reaches a store.
    if (!TsParseValue(*entry, text, &value, &error))
        return TsUsageError(o, std::string(entry->key) + ": " + error, out, err);
    const TsJson json = TsValueJson(value);

    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(TsLocation(o));
    if (!TsCheckStoreToWrite(o, TsStoreFile(settings, *entry), out, err, &status)) return status;
    TsSetLastSystemError(0);
    long code = TsWriteSetting(settings, *entry, value);
    // The library leaves the cause of a failed write as the thread's last
    // system error; taken before any other call can change it.
    if (code != ERROR_SUCCESS) {
        std::string reason = TsLastSystemError() != 0 ? TsSystemReason() : std::string();
        // A store that is no plain file says more than the errno it left.
        const std::string problem = StoreFileProblem(settings, *entry);
        if (!problem.empty()) reason = problem;
        return TsSettingError(o, code, *entry, true, out, err, code == ERROR_INVALID_PARAMETER ? reason : "");
    }
    // Announced only when the library's post really went out (on Linux: to
    // a session bus); the user who made the change is told otherwise.
    const bool announced = !o.itAdmin && TsLastChangeAnnounced();
    if (!o.itAdmin && !announced) {
        char carrier[512];
        std::string why = TsBroadcastAvailable(carrier, sizeof carrier) ? TsNoBroadcastReason() : carrier;
        err << "tolvar-settings: warning: the change was not announced: " << why << "\n";
    }
    if (o.json) {
        TsPrintJson(out, {{"ok", true}, {"setting", TsJsonSetting(*entry)}, {"value", json}, {"announced", announced}});
    } else {
        // A binary value is shown in quotes, as it always was.
        const std::string shown = TsValueText(value);
        out << Described(*entry) << " set to " << (entry->kind == SETTING_TYPE_BINARY ? "\"" + shown + "\"" : shown)
            << (o.itAdmin ? " (IT-administration location: not announced)" : (announced ? "" : " (not announced)"))
            << "\n";
    }
    return TS_EXIT_OK;
}

int TsCmdList(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    size_t count = 0;
    const TsSetting* entries = TsSettings(&count);
    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(TsLocation(o));
    struct Row {
        const TsSetting* entry;
        TsReadValue value;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < count; ++i) {
        if (!o.store.empty() && o.store != TsStoreName(entries[i].store)) continue;
        rows.push_back({&entries[i], TsReadSetting(settings, entries[i], 0)});
    }
    if (o.json) {
        TsJson items = TsJson::array();
        for (const Row& r : rows) {
            TsJson item = TsJsonSetting(*r.entry);
            if (r.value.code == ERROR_SUCCESS) {
                item["value"] = r.value.json;
            } else {
                item["error"] = TsJsonError(r.value.code, *r.entry, false);
            }
            items.push_back(std::move(item));
        }
        TsPrintJson(out, {{"ok", true}, {"settings", std::move(items)}});
        return TS_EXIT_OK;
    }
    std::vector<std::vector<std::string>> cells = {{"ID", "NAME", "STORE", "SECTION", "KEY", "KIND", "VALUE"}};
    for (const Row& r : rows) {
        const TsSetting& e = *r.entry;
        cells.push_back({std::to_string(static_cast<long>(e.id)), TsShortName(e), TsStoreName(e.store),
                         e.section ? e.section : "(registry)", e.key, TsKindName(e.kind),
                         r.value.code == ERROR_SUCCESS ? r.value.text : "error " + TsResultName(r.value.code)});
    }
    std::vector<size_t> widths(cells[0].size(), 0);
    for (const auto& line : cells) {
        for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
    }
    for (const auto& line : cells) {
        std::string text;
        for (size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
        }
        out << text << "\n";
    }
    return TS_EXIT_OK;
}

int TsCmdNames(const TsCliOptions& o, std::ostream& out, std::ostream&) {
    size_t count = 0;
    const TsSetting* entries = TsSettings(&count);
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        if (!o.store.empty() && o.store != TsStoreName(entries[i].store)) continue;
        if (!o.kind.empty() && o.kind != TsKindName(entries[i].kind)) continue;
        keys.push_back(entries[i].key);
    }
    if (o.json) {
        TsPrintJson(out, {{"ok", true}, {"names", keys}});
    } else {
        for (const std::string& k : keys) out << k << "\n";
    }
    return TS_EXIT_OK;
}
