// dump and load: a store as an INI file (or JSON) and back, through the
// library, every value checked before any is written.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TolvarDescribe.h"
#include "TolvarSettings.h"
#include "admin.h"
#include "commands.h"
#include "platform/ascii.h"
#include "values.h"

namespace {
// Keys and section names match whatever the case of their ASCII letters, so "timeout" finds
// "TimeOut".
bool SameKey(const std::string& a, const char* b) { return TsEqualIgnoringAsciiCase(a, b); }

// The INI key names a setting in the whole catalogue, whatever its store.
const TsSetting* FindByKey(const std::string& key) {
    size_t count = 0;
    const TsSetting* entries = TsSettings(&count);
    for (size_t i = 0; i < count; ++i) {
        // The first match in catalogue order wins.
        if (SameKey(key, entries[i].key)) return &entries[i];
    }
    return nullptr;
}

// One value of a file given to load, before it is checked.
struct Loaded {
    std::string where;  // "line 12" or "settings[3]"
    // Empty when the file names no section, which makes CheckLoaded skip its section test.
    std::string section;
    std::string key;
    // Already unquoted, in the form TsParseValue takes for each kind.
    std::string text;
};

// A problem of the library's INI check in the words the tool uses for the
// same problem of a value it was given: the closest settings named where the
// key is unknown, and a system setting refused as set refuses it.
std::string WithSuggestions(const std::string& problem) {
    static const char kSystem[] = " is a read-only system setting";
    const size_t system = problem.find(kSystem);
    // Counts only at the very end of the problem; sizeof includes the closing NUL, hence the - 1.
    // "Foo is a read-only system setting" becomes "Foo: a read-only system setting (a registry
    // value of the installation)".
    if (system != std::string::npos && system + sizeof kSystem - 1 == problem.size()) {
        return problem.substr(0, system) + ": a read-only system setting (a registry value of the installation)";
    }
    static const char kUnknown[] = "unknown setting \"";
    const size_t at = problem.find(kUnknown);
    if (at == std::string::npos) return problem;
    const size_t begin = at + sizeof kUnknown - 1;
    const size_t end = problem.find('"', begin);
    if (end == std::string::npos) return problem;
    // Swaps the part from "unknown setting" through the closing quote for the tool's own message
    // and keeps the text on both sides, such as a line number in front. A problem in any other
    // wording was returned unchanged above.
    return problem.substr(0, at) + TsUnknownSettingMessage(problem.substr(begin, end - begin)) +
           problem.substr(end + 1);
}

// The INI text read and checked by the library's own INI reader, so a file
// is parsed and unquoted exactly as a store is.
bool ParseIni(const std::string& content, std::vector<Loaded>* values, std::vector<std::string>* problems) {
    // Starting size only: the loop below enlarges this list, while the text buffer keeps its size.
    std::vector<TOLVAR_STORE_VALUE> parsed(TOLVAR_MAX_STORE_SETTINGS);
    std::string text(64 * 1024, '\0');
    TOLVAR_DWORD count = 0;
    long code = ERROR_INSUFFICIENT_BUFFER;
    while (code == ERROR_INSUFFICIENT_BUFFER) {
        code = TolvarParseStoreText(content.data(), static_cast<TOLVAR_DWORD>(content.size()), parsed.data(),
                                    static_cast<TOLVAR_DWORD>(parsed.size()), &count, &text[0],
                                    static_cast<TOLVAR_DWORD>(text.size()));
        // Grows on every round, so the same size is never tried twice. From 40 entries, a count of
        // 60 gives 60, and a count of 40 or less gives 80.
        if (code == ERROR_INSUFFICIENT_BUFFER) parsed.resize(count > parsed.size() ? count : 2 * parsed.size());
    }
    if (code != ERROR_SUCCESS) {
        // After a failure the buffer holds the problems, one to a line. Going through c_str()
        // stops at the first NUL and leaves the unused rest of the buffer out.
        std::istringstream lines(text.c_str());
        for (std::string line; std::getline(lines, line);) {
            // "the text holds no values" is the tool's "holds no values".
            if (line == "the text holds no values") continue;
            if (!line.empty()) problems->push_back(WithSuggestions(line));
        }
        // The problem list can still be empty here, when the text merely held no values; TsCmdLoad
        // then adds that message itself.
        return false;
    }
    for (TOLVAR_DWORD i = 0; i < count; ++i) {
        const TsSetting* e = TsFindSettingById(parsed[i].nSetting);
        if (!e) continue;
        // "value 3" counts parsed values from 1, not lines of the file. Section and key are taken
        // from the catalogue, so a value from an INI file cannot fail the key and section tests in
        // CheckLoaded.
        values->push_back({"value " + std::to_string(i + 1), e->section ? e->section : "", e->key, parsed[i].szValue});
    }
    return true;
}

// A member of an object, or null when missing.
const TsJson& Member(const TsJson& object, const char* name) {
    // Static because a reference to it is returned and has to outlive the call.
    static const TsJson none;
    auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// Only a wrong outer shape stops the parse at once. A bad item is noted and passed over, so that
// one run names all the bad items.
bool ParseJson(const std::string& content, std::vector<Loaded>* values, std::vector<std::string>* problems) {
    TsJson doc;
    if (!TsJsonParse(content, &doc) || !doc.is_object() || !Member(doc, "settings").is_array()) {
        problems->push_back("not the JSON of dump --json (an object with a \"settings\" list)");
        return false;
    }
    const TsJson& items = doc["settings"];
    for (size_t i = 0; i < items.size(); ++i) {
        const TsJson& item = items[i];
        const std::string where = "settings[" + std::to_string(i) + "]";
        if (!item.is_object() || !Member(item, "key").is_string()) {
            problems->push_back(where + ": not an object with a \"key\"");
            continue;
        }
        if (item.contains("error") && !item.contains("value")) continue;  // dump could not read it
        const TsJson& section = Member(item, "section");
        Loaded l{where, section.is_string() ? section.get<std::string>() : std::string(),
                 item["key"].get<std::string>(), std::string()};
        const TsJson& v = Member(item, "value");
        // A number becomes decimal text, so both file forms go through the same TsParseValue: 15
        // becomes "15". A negative number, a fraction or 4294967296 does not pass this test and is
        // left to TsJsonTextBytes.
        if (v.is_number_unsigned() && v.get<unsigned long long>() <= 4294967295ull) {
            l.text = std::to_string(v.get<unsigned long long>());
        } else if (!TsJsonTextBytes(v, &l.text)) {
            problems->push_back(where +
                                ": \"value\" is a string or a whole number from 0 to 4294967295 (or a text's "
                                "array of byte values)");
            continue;
        }
        values->push_back(l);
    }
    return problems->empty();
}

// Checks every loaded value against the catalogue and its range.
std::vector<TsChange> CheckLoaded(const std::vector<Loaded>& values, std::vector<std::string>* problems) {
    // Goes on after a problem so that the user sees them together. The list returned may therefore
    // be partial and is fit for writing only while problems is empty.
    std::vector<TsChange> changes;
    std::vector<std::pair<const TsSetting*, std::string>> seen;
    for (const Loaded& l : values) {
        const TsSetting* e = FindByKey(l.key);
        if (!e) {
            problems->push_back(l.where + ": " + TsUnknownSettingMessage(l.key));
            continue;
        }
        // Compared only when both the file and the catalogue name a section; a JSON item without
        // one is accepted by its key alone.
        if (!l.section.empty() && e->section && !SameKey(l.section, e->section)) {
            problems->push_back(l.where + ": " + e->key + " belongs in [" + e->section + "], not [" + l.section + "]");
            continue;
        }
        auto dup = std::find_if(seen.begin(), seen.end(),
                                [&](const std::pair<const TsSetting*, std::string>& s) { return s.first == e; });
        if (dup != seen.end()) {
            problems->push_back(l.where + ": " + e->key + " is given twice (also on " + dup->second + ")");
            continue;
        }
        // Noted before the value is parsed, so a second mention is reported even when the first
        // had a bad value. The catalogue entry is compared, not the spelling, so keys that differ
        // only in case count as the same setting.
        seen.emplace_back(e, l.where);
        TsChange c;
        c.entry = e;
        std::string error;
        if (!TsParseValue(*e, l.text, &c.value, &error)) {
            problems->push_back(l.where + ": " + e->key + ": " + error);
            continue;
        }
        changes.push_back(c);
    }
    return changes;
}

// A bad file counts as a usage error. As text, each problem has its own line and the summary comes
// last; as JSON, the list sits inside the single error object.
int BadFile(const TsCliOptions& o, const std::string& file, const std::vector<std::string>& problems, std::ostream& out,
            std::ostream& err) {
    const std::string summary = file + ": " + std::to_string(problems.size()) +
                                (problems.size() == 1 ? " problem" : " problems") + ", nothing was written";
    if (o.json) {
        TsPrintJson(out, {{"ok", false}, {"error", {{"kind", "usage"}, {"message", summary}, {"problems", problems}}}});
    } else {
        for (const std::string& p : problems) err << "tolvar-settings: " << file << ": " << p << "\n";
        err << "tolvar-settings: " << summary << "\n";
    }
    return TS_EXIT_USAGE;
}

// One setting of a dumped store: its value, or the error its read gave.
struct DumpRow {
    const TsSetting* entry;
    long code;
    TsValue value;
};

std::vector<DumpRow> ReadStore(CTolvarSettings& settings, int store) {
    std::vector<DumpRow> rows;
    for (const TsSetting* e : TsEntriesOf(store)) {
        DumpRow r{e, ERROR_SUCCESS, TsValue()};
        // A failed read stays in its own row and the others are still read. Its value is left at
        // the default, so the printers must test code first.
        r.code = TsReadExact(settings, *e, &r.value);
        rows.push_back(r);
    }
    return rows;
}

void PrintDumpJson(const TsCliOptions& o, int store, const std::string& file, const std::vector<DumpRow>& rows,
                   std::ostream& out) {
    // Made an array explicitly, because a default TsJson is null and a list without items would
    // print as that.
    TsJson items = TsJson::array();
    for (const DumpRow& r : rows) {
        TsJson item = TsJsonSetting(*r.entry);
        if (r.code == ERROR_SUCCESS) {
            item["value"] = TsValueJson(r.value);
        } else {
            item["error"] = TsJsonError(r.code, *r.entry, false);
        }
        items.push_back(std::move(item));
    }
    TsPrintJson(out, {{"ok", true},
                      {"store", TsStoreName(store)},
                      {"location", o.itAdmin ? "it-admin" : "default"},
                      {"file", TsJsonText(file)},
                      {"settings", std::move(items)}});
}

// Each key's value text as the library's dump writes it, quoted where the
// store quotes it.
std::map<std::string, std::string> StoredForms(CTolvarSettings& settings, int store) {
    std::map<std::string, std::string> forms;
    TOLVAR_DWORD needed = 0;
    std::string text(16 * 1024, '\0');
    long code = TolvarDumpStoreText(settings, store, &text[0], static_cast<TOLVAR_DWORD>(text.size()), &needed);
    // One retry with the size the library asked for. Any other failure gives an empty map, and
    // PrintDumpIni then falls back on TsValueText.
    if (code == ERROR_INSUFFICIENT_BUFFER && needed > text.size()) {
        text.assign(needed, '\0');
        code = TolvarDumpStoreText(settings, store, &text[0], static_cast<TOLVAR_DWORD>(text.size()), &needed);
    }
    if (code != ERROR_SUCCESS) return forms;
    std::istringstream lines(text.c_str());
    for (std::string line; std::getline(lines, line);) {
        // getline splits at the newline only, so the carriage return of a CRLF line would
        // otherwise end up in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == ';' || line[0] == '[' || eq == std::string::npos) continue;
        // Splits at the first equals sign, so a value may contain more of them: "Key=a=b" is
        // stored as "a=b" under "Key".
        forms[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return forms;
}

// The INI form load reads back; a value that could not be read is a comment.
void PrintDumpIni(const TsCliOptions& o, int store, const std::string& file, const std::vector<DumpRow>& rows,
                  const std::map<std::string, std::string>& forms, std::ostream& out) {
    out << "; tolvar-settings dump of the " << TsStoreLabel(store) << " store (" << TsStoreName(store) << "), location "
        << (o.itAdmin ? "it-admin" : "default") << "\n; from " << file << "\n";
    // Sections in the order they first appear in the catalogue.
    std::vector<std::string> sections;
    for (const DumpRow& r : rows) {
        // Each row needs a section here, since a null pointer cannot be compared with or turned
        // into a std::string. TsCmdDump turns the registry store away before it gets this far.
        if (std::find(sections.begin(), sections.end(), r.entry->section) == sections.end()) {
            sections.push_back(r.entry->section);
        }
    }
    for (const std::string& section : sections) {
        out << "\n[" << section << "]\n";
        for (const DumpRow& r : rows) {
            if (section != r.entry->section) continue;
            if (r.code != ERROR_SUCCESS) {
                out << "; " << r.entry->key << ": no value (" << TsResultName(r.code) << ")\n";
            } else {
                // Only a text uses the library's form, because its quotes decide what load reads
                // back: blanks at the ends, for instance, depend on them. Other kinds, and a text
                // without a form, are written by TsValueText.
                const auto form = forms.find(r.entry->key);
                out << r.entry->key << "="
                    << (r.entry->kind == SETTING_TYPE_SZ && form != forms.end() ? form->second : TsValueText(r.value))
                    << "\n";
            }
        }
    }
}
}  // namespace

int TsCmdDump(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    // The per-user store is dumped when no store is named.
    int store = TOLVAR_STORE_USER;
    if (!o.store.empty()) TsParseStoreName(o.store, &store);
    if (store == TOLVAR_STORE_SYSTEM) {
        return TsUsageError(o, "the system settings are read-only registry values; list --store system shows them", out,
                            err);
    }
    CTolvarSettings settings(TsLocation(o));
    const std::vector<DumpRow> rows = ReadStore(settings, store);
    // Any row would do, since TsStoreFile looks only at the entry's store. front() requires that
    // the store has at least one setting in the catalogue.
    const std::string file = TsStoreFile(settings, *rows.front().entry);
    if (o.json) {
        PrintDumpJson(o, store, file, rows, out);
    } else {
        // StoredForms reads the store a second time, and only for the INI form; JSON does its own
        // quoting.
        PrintDumpIni(o, store, file, rows, StoredForms(settings, store), out);
    }
    return TS_EXIT_OK;
}

int TsCmdLoad(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    const std::string& file = o.positional[0];
    // Binary mode hands the parsers the bytes as they are, without translated line ends.
    std::ifstream in(file, std::ios::binary);
    if (!in) return TsFailure(o, file + ": cannot be read", out, err);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return TsFailure(o, file + ": cannot be read", out, err);

    std::vector<Loaded> loaded;
    std::vector<std::string> problems;
    // The content decides the format, not the file name: a first non-blank character of "{" means
    // JSON. An empty or blank file goes to the INI reader and ends as "holds no values".
    size_t first = content.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && content[first] == '{') {
        ParseJson(content, &loaded, &problems);
    } else {
        ParseIni(content, &loaded, &problems);
    }
    // Runs even after a parse problem, so that faults of form and of value are reported in one go.
    // What decides is the problem list, not the results of the parsers.
    std::vector<TsChange> changes = CheckLoaded(loaded, &problems);
    if (problems.empty() && changes.empty()) problems.push_back("holds no values");
    // No settings object exists yet at this point, so a file with even one problem changes
    // nothing.
    if (!problems.empty()) return BadFile(o, file, problems, out, err);

    CTolvarSettings settings(TsLocation(o));
    TsBatchFailure failure;
    bool applied = false;
    {
        // Held across the whole batch rather than taken for each value. The inner block ends its
        // life before the reports are printed, so slow output does not keep the lock.
        CSettingsLock lock;
        applied = TsApplyBatch(settings, &changes, &failure);
    }
    if (!applied) return TsReportBatchFailure(o, "load " + file, failure, out, err);
    TsReportBatch(o, "set to", changes, out);
    return TS_EXIT_OK;
}
