// get, set and list: every value goes through the settings library.
#include <algorithm>
#include <vector>

#include "TolvarSettings.h"
#include "commands.h"
#include "failure_reason.h"
#include "files.h"
#include "values.h"
#include "watch.h"

namespace {
const TsCatalogueEntry* Resolve(const TsCliOptions& o, const std::string& name, std::ostream& out, std::ostream& err,
                                int* status) {
    const TsCatalogueEntry* entry = TsResolveSetting(name);
    if (!entry) *status = TsUsageError(o, TsUnknownSettingMessage(name), out, err);
    return entry;
}

// Why the setting's store file itself cannot be used, when it is no plain
// file or too large for the library to read (it then reads as damaged and
// takes no write); else empty.
std::string StoreFileProblem(CTolvarSettings& settings, const TsCatalogueEntry& entry) {
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
    const std::string file = TsStoreFile(paths, entry);
    if (file.empty()) return std::string();
    std::string bytes;
    const TsReadResult read = TsReadPlainFile(file.c_str(), &bytes);
    if (read != TS_READ_NOT_PLAIN && read != TS_READ_TOO_LARGE) return std::string();
    return file + " " + TsReadResultText(read);
}

std::string Described(const TsCatalogueEntry& e) {
    return std::string(e.key) + " (" + std::to_string(static_cast<long>(e.id)) + ")";
}
}  // namespace

int TsCmdGet(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsCatalogueEntry* entry = Resolve(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    if (o.length && entry->kind != SETTING_TYPE_BINARY) {
        return TsUsageError(
            o,
            std::string("--length applies to binary settings only; ") + entry->key + " is a " + TsKindName(entry->kind),
            out, err);
    }
    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(TsLocation(o));
    TsReadValue value = TsReadSetting(settings, *entry, o.length);
    if (value.code != ERROR_SUCCESS) {
        const std::string problem = StoreFileProblem(settings, *entry);
        if (!problem.empty() && !o.json) err << "tolvar-settings: " << problem << "\n";
        return TsSettingError(o, value.code, *entry, false, out, err);
    }
    if (o.json) {
        out << "{\"ok\":true,\"setting\":{" << TsJsonSettingMembers(*entry) << "},\"value\":" << value.json << "}\n";
    } else {
        out << value.text << "\n";
    }
    return TS_EXIT_OK;
}

int TsCmdSet(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsCatalogueEntry* entry = Resolve(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    const std::string& text = o.positional[1];
    std::string error;
    TsValue value;
    // Every value is checked in full, its range included, before the library
    // is called, so a refused value never reaches a store.
    if (!TsParseValue(*entry, text, &value, &error))
        return TsUsageError(o, std::string(entry->key) + ": " + error, out, err);
    const std::string json = TsValueJson(value);

    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(TsLocation(o));
    TsClearSystemReason();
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
        std::string why;
        if (TsBroadcastAvailable(&why)) why = TsNoBroadcastReason();
        err << "tolvar-settings: warning: the change was not announced: " << why << "\n";
    }
    if (o.json) {
        out << "{\"ok\":true,\"setting\":{" << TsJsonSettingMembers(*entry) << "},\"value\":" << json
            << ",\"announced\":" << (announced ? "true" : "false") << "}\n";
    } else {
        out << Described(*entry) << " set to " << (entry->kind == SETTING_TYPE_SZ ? text : json)
            << (o.itAdmin ? " (IT-administration location: not announced)" : (announced ? "" : " (not announced)"))
            << "\n";
    }
    return TS_EXIT_OK;
}

int TsCmdList(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    TsWarnWithoutInstallation(err);
    CTolvarSettings settings(TsLocation(o));
    struct Row {
        const TsCatalogueEntry* entry;
        TsReadValue value;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < count; ++i) {
        if (!o.store.empty() && o.store != TsStoreName(entries[i].store)) continue;
        rows.push_back({&entries[i], TsReadSetting(settings, entries[i], 0)});
    }
    if (o.json) {
        out << "{\"ok\":true,\"settings\":[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            out << (i ? "," : "") << "{" << TsJsonSettingMembers(*r.entry);
            if (r.value.code == ERROR_SUCCESS) {
                out << ",\"value\":" << r.value.json << "}";
            } else {
                out << ",\"error\":" << TsJsonError(r.value.code, *r.entry, false) << "}";
            }
        }
        out << "]}\n";
        return TS_EXIT_OK;
    }
    std::vector<std::vector<std::string>> cells = {{"ID", "NAME", "STORE", "SECTION", "KEY", "KIND", "VALUE"}};
    for (const Row& r : rows) {
        const TsCatalogueEntry& e = *r.entry;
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
