// reset, describe, writable, dump, load and names: the administrator's
// commands. Every value goes through the settings library, one call a value.
//
// A batch of changes (load, reset) runs under one hold of the suite's lock,
// which every library call on this thread takes again, so no other program
// of the suite sees it half done.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "commands.h"
#include "json_lite.h"
#include "locations/feature_set.h"
#include "platform/ascii.h"
#include "profile.h"
#include "upkeep/default_table.h"
#include "values.h"
#include "writable.h"

namespace {
// What a read passes as its default, so a missing key is told from any value.
const char kMissing[] = "<xdefaultx>";

// Gives the form in which messages name a setting, the key followed by its numeric id, as in
// "SomeKey (12)".
std::string Described(const TsCatalogueEntry& e) {
    return std::string(e.key) + " (" + std::to_string(static_cast<long>(e.id)) + ")";
}

// Keys and section names are compared without regard to ASCII case, as INI files treat them. Bytes
// outside ASCII have to match exactly.
bool SameKey(const std::string& a, const char* b) { return TsEqualIgnoringAsciiCase(a, b); }

// The INI key names a setting in the whole catalogue, whatever its store.
const TsCatalogueEntry* FindByKey(const std::string& key) {
    // A linear scan that returns a pointer into the catalogue's own table. CheckLoaded compares
    // these pointers to find duplicates, so two spellings of one key that differ only in case must
    // lead to the same entry.
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        if (SameKey(key, entries[i].key)) return &entries[i];
    }
    return nullptr;
}

// A default a setting can be given back -------------------------------------

struct Default {
    // While this is false, value and from mean nothing. note may be filled either way: a master
    // file that was tried and rejected leaves its reason there even when a built-in default then
    // takes over.
    bool known = false;
    TsValue value;
    std::string from;  // "master file" or "built-in"
    std::string note;  // why the master file was not used, when it was not
};

// Looks the key up in the built-in table of the entry's store. Returns false when the store has no
// such table, when the table has no row for the key, or when the row's text does not parse as a
// value of this setting.
bool BuiltIn(const TsCatalogueEntry& e, TsValue* value) {
    size_t count = 0;
    // Only the user and IT stores have a table. For any other store rows is null and count stays
    // 0, so the loop below never touches the pointer.
    const TsDefaultRow* rows = e.store == TS_STORE_USER ? TsUserDefaultRows(&count)
                               : e.store == TS_STORE_IT ? TsItDefaultRows(&count)
                                                        : nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!SameKey(rows[i].key, e.key)) continue;
        std::string text;
        // A row with a null value marks a default that is worked out at run time instead of being
        // stored as text.
        if (rows[i].value) {
            text = rows[i].value;
        } else {
            CFeatureSet features;  // the one default that follows a feature flag
            text = features.IsCcxV4FeaturesOn() ? "1" : "0";
        }
        // The parse error is dropped: callers learn only that there is no usable built-in default.
        std::string error;
        return TsParseValue(e, text, value, &error);
    }
    return false;
}

// The master file's value when the file is sound and holds a valid one.
bool FromMaster(const TsCatalogueEntry& e, const std::string& master, TsValue* value, std::string* note) {
    // One hold of the lock covers the existence test, the checksum and the reads, so that the
    // values read come from the same file contents that passed the check, as far as the suite's
    // programs are concerned.
    CSettingsLock lock;
    TsChecksumCheck check;
    if (!check.Exists(master.c_str())) {
        *note = "the master file " + master + " is missing";
        return false;
    }
    // The checksum comes before any read, so a damaged file never supplies a default. The note
    // tells the user why the built-in value was used instead.
    if (!check.Passes(master.c_str())) {
        *note = "the master file " + master + " fails its checksum";
        return false;
    }
    char stored[1024];
    TsGetPrivateProfileString(e.section, e.key, kMissing, stored, sizeof stored, master.c_str());
    std::string text = stored;
    if (text == kMissing) {
        *note = "the master file has no " + std::string(e.key);
        return false;
    }
    // The string read above has already shown that the key exists, so the -1 passed below does not
    // signal a missing key. Text settings skip this step and are parsed just as they were stored.
    if (e.kind == SETTING_TYPE_DWORD || e.kind == SETTING_TYPE_BOOL) {
        // Numbers are stored as the signed decimal text of their 32 bits.
        text = TsFormatNumber(TsGetPrivateProfileInt(e.section, e.key, -1, master.c_str()));
    }
    std::string error;
    // The stored value goes through the same check as one given by the user, so an out-of-range
    // value in the master file is refused here and DefaultOf falls back to the built-in one.
    if (!TsParseValue(e, text, value, &error)) {
        *note = "the master file's " + std::string(e.key) + " is not valid (" + error + ")";
        return false;
    }
    return true;
}

// Tries the master file first, for user settings only, then the built-in table. If both fail,
// known stays false and the caller decides whether that is an error (reset of one setting) or a
// skip (reset --all).
Default DefaultOf(const TsCatalogueEntry& e, const TsStorePaths& paths) {
    Default d;
    if (e.store == TS_STORE_USER && FromMaster(e, paths.master, &d.value, &d.note)) {
        d.known = true;
        d.from = "master file";
        return d;
    }
    // d.note is kept on this path, so a result can read "built-in" together with the reason the
    // master file was passed over.
    if (BuiltIn(e, &d.value)) {
        d.known = true;
        d.from = "built-in";
    }
    return d;
}

// A batch of checked values, written all or nothing --------------------------

struct Change {
    // Points into the catalogue table and is not owned. ApplyBatch dereferences it without a test,
    // so it must be set before the change joins a batch.
    const TsCatalogueEntry* entry = nullptr;
    TsValue value;
    std::string from;  // reset: where the value came from
    // Set by ApplyBatch, and read by ReportBatch to tell values that were written from those the
    // store already held.
    bool changed = false;
};

// Filled only when ApplyBatch returns false. entry is null until then, and ReportBatchFailure
// dereferences it, so that function may be called only after a failed batch.
struct BatchFailure {
    const TsCatalogueEntry* entry = nullptr;  // the write that failed
    long code = 0;
    std::vector<std::string> restored;
    std::vector<std::string> notRestored;
};

// Writes every change whose value differs from the store's. When a write
// fails, the changes already made are set back to what was read before, in
// reverse order.
bool ApplyBatch(CTolvarSettings& settings, std::vector<Change>* changes, BatchFailure* failure) {
    // All old values are read before the first write, so a failure at any point can be undone from
    // this snapshot. The vectors run parallel to changes and share its indexes. The caller must
    // hold the settings lock throughout, or another program could change a value between the
    // snapshot and the write.
    std::vector<TsValue> before(changes->size());
    std::vector<bool> hadValue(changes->size());
    for (size_t i = 0; i < changes->size(); ++i) {
        // A failed read counts as "no value", whatever the error was. Such a setting is written
        // unconditionally below and cannot be set back later.
        hadValue[i] = TsReadExact(settings, *(*changes)[i].entry, &before[i]) == ERROR_SUCCESS;
    }
    // Indexes of the writes that succeeded, in order. Values skipped as equal are left out, so a
    // rollback does not touch them.
    std::vector<size_t> done;
    for (size_t i = 0; i < changes->size(); ++i) {
        Change& c = (*changes)[i];
        // Equal values are not written again. With changes A, B and C where B already matches, A
        // is written, B is skipped, and if C then fails, only A is set back.
        if (hadValue[i] && TsSameValue(before[i], c.value)) continue;
        long code = TsWriteSetting(settings, *c.entry, c.value);
        // The first failure ends the batch: later changes are not tried. The failed setting itself
        // is not in done, so it appears in neither the restored nor the notRestored list.
        if (code != ERROR_SUCCESS) {
            failure->entry = c.entry;
            failure->code = code;
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                Change& back = (*changes)[*it];
                // The test of hadValue comes first, because before[*it] holds nothing useful when
                // the read failed. A write that fails during the rollback does not stop it: the
                // remaining settings are still tried.
                bool ok = hadValue[*it] && TsWriteSetting(settings, *back.entry, before[*it]) == ERROR_SUCCESS;
                // A key that had no value cannot be taken out again through
                // the library; it is named instead.
                (ok ? failure->restored : failure->notRestored).push_back(back.entry->key);
                // A setting that was put back no longer counts as changed; one that could not be
                // put back still does.
                back.changed = !ok;
            }
            return false;
        }
        c.changed = true;
        done.push_back(i);
    }
    return true;
}

// Builds a JSON array of strings by hand. TsJsonString quotes each element, and an empty list
// gives "[]".
std::string JsonKeys(const std::vector<std::string>& keys) {
    std::string json = "[";
    for (size_t i = 0; i < keys.size(); ++i) json += (i ? "," : "") + TsJsonString(keys[i]);
    return json + "]";
}

std::string Joined(const std::vector<std::string>& keys) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : "") + keys[i];
    return text;
}

// Tells the user which write failed and what state the store was left in. With --json the report
// goes to out, so a script reads success and failure from the same stream; the text form goes to
// err.
int ReportBatchFailure(const TsCliOptions& o, const std::string& what, const BatchFailure& f, std::ostream& out,
                       std::ostream& err) {
    std::string message = what + ": writing " + Described(*f.entry) + " failed: " + TsResultName(f.code) + ": " +
                          TsSettingMeaning(f.code, *f.entry, true);
    // Both lists are empty when the first attempted write was the one that failed, as no earlier
    // write needed undoing.
    if (f.restored.empty() && f.notRestored.empty()) {
        message += " Nothing had been changed.";
    } else {
        if (!f.restored.empty()) message += " Set back: " + Joined(f.restored) + ".";
        if (!f.notRestored.empty()) message += " Could not be set back: " + Joined(f.notRestored) + ".";
    }
    if (o.json) {
        out << "{\"ok\":false,\"setting\":{" << TsJsonSettingMembers(*f.entry)
            << "},\"error\":" << TsJsonError(f.code, *f.entry, true) << ",\"restored\":" << JsonKeys(f.restored)
            << ",\"notRestored\":" << JsonKeys(f.notRestored) << "}\n";
    } else {
        err << "tolvar-settings: " << message << "\n";
    }
    return TS_EXIT_SETTINGS_ERROR;
}

// Prints the changes of a successful batch.
void ReportBatch(const TsCliOptions& o, const char* verb, const std::vector<Change>& changes, std::ostream& out) {
    std::vector<std::string> unchanged;
    if (o.json) {
        out << "{\"ok\":true,\"changed\":[";
        bool first = true;
        for (const Change& c : changes) {
            // Unchanged settings are only collected here and follow as a list of bare keys, since
            // the "changed" array is still being written.
            if (!c.changed) {
                unchanged.push_back(c.entry->key);
                continue;
            }
            // The comma depends on first and not on the loop position, because skipped entries
            // would otherwise leave a leading or doubled comma.
            out << (first ? "" : ",") << "{" << TsJsonSettingMembers(*c.entry) << ",\"value\":" << TsValueJson(c.value);
            if (!c.from.empty()) out << ",\"from\":" << TsJsonString(c.from);
            out << "}";
            first = false;
        }
        out << "],\"unchanged\":" << JsonKeys(unchanged) << "}\n";
        return;
    }
    size_t changed = 0;
    for (const Change& c : changes) {
        if (!c.changed) {
            unchanged.push_back(c.entry->key);
            continue;
        }
        ++changed;
        out << Described(*c.entry) << " " << verb << " " << TsValueText(c.value)
            << (c.from.empty() ? "" : " (" + c.from + ")") << "\n";
    }
    // A lone setting gets one sentence in either case: its change line above, or this one. The
    // totals are printed only for two or more, so a batch of 5 with 2 written ends with "2
    // changed, 3 already as given".
    if (changes.size() == 1 && unchanged.size() == 1) {
        out << Described(*changes[0].entry) << " already holds " << TsValueText(changes[0].value)
            << (changes[0].from.empty() ? "" : " (" + changes[0].from + ")") << "\n";
    } else if (changes.size() > 1) {
        out << changed << " changed, " << unchanged.size() << " already as given"
            << (o.itAdmin ? " (IT-administration location: not announced)" : "") << "\n";
    }
}

// Returns null after reporting an unknown name. *status is written only in that case, so callers
// must test the pointer first and then return the status as it is.
const TsCatalogueEntry* ResolveOrReport(const TsCliOptions& o, const std::string& name, std::ostream& out,
                                        std::ostream& err, int* status) {
    const TsCatalogueEntry* entry = TsResolveSetting(name);
    if (!entry) *status = TsUsageError(o, TsUnknownSettingMessage(name), out, err);
    return entry;
}

// The pointers lead into the catalogue table and keep its order, which also fixes the order of
// reset --all and dump.
std::vector<const TsCatalogueEntry*> EntriesOf(TsStore store) {
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    std::vector<const TsCatalogueEntry*> list;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].store == store) list.push_back(&entries[i]);
    }
    return list;
}

// The INI form of a text value: quoted where blanks at either end or a pair
// of enclosing quotes would otherwise be lost on the way back in.
std::string IniText(const std::string& text) {
    // ParseIni trims a value and then strips one pair of quotes, and this adds the pair it will
    // strip. The text "a" with its own quotes is written as ""a"" and comes back with one pair
    // intact. A lone quote character is left bare, because Unquoted ignores texts shorter than two
    // characters.
    bool quote = !text.empty() &&
                 (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t' ||
                  (text.size() >= 2 && text.front() == text.back() && (text.front() == '"' || text.front() == '\'')));
    return quote ? "\"" + text + "\"" : text;
}

// Removes blanks and tabs at both ends and keeps inner ones. For "  a b " begin is 2 and end is 4,
// so three characters from index 2 are kept: "a b". A text of blanks alone gives an empty string.
std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Strips at most one pair, and only when both ends carry the same quote character. It runs after
// Trimmed, so blanks inside the quotes survive.
std::string Unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == text.back() && (text.front() == '"' || text.front() == '\'')) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// One value of a file given to load, before it is checked.
struct Loaded {
    std::string where;  // "line 12" or "settings[3]"
    std::string section;
    std::string key;
    std::string text;
};

// Collects every problem instead of stopping at the first, so the user can correct the file in one
// go. Values found beside a problem are still returned, but TsCmdLoad writes nothing once problems
// is not empty.
bool ParseIni(const std::string& content, std::vector<Loaded>* values, std::vector<std::string>* problems) {
    std::istringstream in(content);
    std::string line;
    std::string section;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The file is read in binary mode, so a Windows line still ends in a carriage return here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = Trimmed(line);
        const std::string where = "line " + std::to_string(number);
        // Only whole lines can be comments. In "KEY=1 ; note" everything after the equals sign
        // belongs to the value.
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            // This also rejects a line holding just "[", so t has at least two characters below
            // and t.size() - 2 cannot wrap around.
            if (t.back() != ']') {
                problems->push_back(where + ": a section header ends with ]");
                continue;
            }
            section = Trimmed(t.substr(1, t.size() - 2));
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            problems->push_back(where + ": not a KEY=VALUE line");
            continue;
        }
        if (section.empty()) {
            problems->push_back(where + ": a value before the first [SECTION]");
            continue;
        }
        // The split is at the first equals sign, so "KEY=a=b" gives the key KEY and the text a=b.
        // Quotes are removed after trimming, the reverse of what IniText does when dumping.
        values->push_back({where, section, Trimmed(t.substr(0, eq)), Unquoted(Trimmed(t.substr(eq + 1)))});
    }
    return problems->empty();
}

bool ParseJson(const std::string& content, std::vector<Loaded>* values, std::vector<std::string>* problems) {
    JsonValue doc;
    // The order matters: "settings" is looked up only after the text has parsed and proved to be
    // an object. A file that fails here yields one problem and no values.
    if (!JsonParse(content, &doc) || doc.type != JsonValue::OBJECT || doc["settings"].type != JsonValue::ARRAY) {
        problems->push_back("not the JSON of dump --json (an object with a \"settings\" list)");
        return false;
    }
    const std::vector<JsonValue>& items = doc["settings"].items;
    for (size_t i = 0; i < items.size(); ++i) {
        const JsonValue& item = items[i];
        const std::string where = "settings[" + std::to_string(i) + "]";
        if (item.type != JsonValue::OBJECT || item["key"].type != JsonValue::STRING) {
            problems->push_back(where + ": not an object with a \"key\"");
            continue;
        }
        // Such an item is passed over without a problem, so a dump with unreadable settings can
        // still be loaded; those settings keep whatever the store holds.
        if (item.Has("error") && !item.Has("value")) continue;  // dump could not read it
        // The section is optional in JSON. Left empty, it makes CheckLoaded skip the section test.
        Loaded l{where, item["section"].type == JsonValue::STRING ? item["section"].text : std::string(),
                 item["key"].text, std::string()};
        const JsonValue& v = item["value"];
        if (v.type == JsonValue::STRING) {
            // Numbers are turned into decimal text, so both file formats go through the same
            // TsParseValue check later. The range tests come before the cast, because converting a
            // double that does not fit is undefined. A value of 1.5 becomes 1 in the cast, no
            // longer compares equal, and is refused.
            l.text = v.text;
        } else if (v.type == JsonValue::NUMBER && v.number >= 0 && v.number <= 4294967295.0 &&
                   v.number == static_cast<double>(static_cast<unsigned long long>(v.number))) {
            l.text = std::to_string(static_cast<unsigned long long>(v.number));
        } else {
            problems->push_back(where + ": \"value\" is a string or a whole number from 0 to 4294967295");
            continue;
        }
        values->push_back(l);
    }
    return problems->empty();
}

// Checks every loaded value against the catalogue and its range.
std::vector<Change> CheckLoaded(const std::vector<Loaded>& values, std::vector<std::string>* problems) {
    std::vector<Change> changes;
    std::vector<std::pair<const TsCatalogueEntry*, std::string>> seen;
    for (const Loaded& l : values) {
        const TsCatalogueEntry* e = FindByKey(l.key);
        if (!e) {
            problems->push_back(l.where + ": " + TsUnknownSettingMessage(l.key));
            continue;
        }
        // The test runs only when the file gave a section and the catalogue has one for the
        // setting. It catches a key placed under the wrong header.
        if (!l.section.empty() && e->section && !SameKey(l.section, e->section)) {
            problems->push_back(l.where + ": " + e->key + " belongs in [" + e->section + "], not [" + l.section + "]");
            continue;
        }
        auto dup = std::find_if(seen.begin(), seen.end(),
                                [&](const std::pair<const TsCatalogueEntry*, std::string>& s) { return s.first == e; });
        // Duplicates are refused because ApplyBatch compares with values read before any write. If
        // the store holds 5 and a file gave 7 and then 5, the second would match the old 5 and be
        // skipped, leaving 7.
        if (dup != seen.end()) {
            problems->push_back(l.where + ": " + e->key + " is given twice (also on " + dup->second + ")");
            continue;
        }
        // Recorded before the value is parsed, so a second occurrence is reported as a duplicate
        // even when the first one had an invalid value.
        seen.emplace_back(e, l.where);
        Change c;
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

// Reports a file that was refused before any write, which is what lets the summary promise that
// nothing was written. It returns the usage status, so scripts can tell a bad file from a failed
// write.
int BadFile(const TsCliOptions& o, const std::string& file, const std::vector<std::string>& problems, std::ostream& out,
            std::ostream& err) {
    const std::string summary = file + ": " + std::to_string(problems.size()) +
                                (problems.size() == 1 ? " problem" : " problems") + ", nothing was written";
    if (o.json) {
        out << "{\"ok\":false,\"error\":{\"kind\":\"usage\",\"message\":" << TsJsonString(summary)
            << ",\"problems\":" << JsonKeys(problems) << "}}\n";
    } else {
        for (const std::string& p : problems) err << "tolvar-settings: " << file << ": " << p << "\n";
        err << "tolvar-settings: " << summary << "\n";
    }
    return TS_EXIT_USAGE;
}
}  // namespace

int TsCmdReset(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    std::vector<const TsCatalogueEntry*> targets;
    if (o.all) {
        TsStore store = TS_STORE_USER;
        TsParseStoreName(o.store, &store);
        // Only these two stores have built-in tables, so for any other one every setting would be
        // skipped. It is refused as a usage error instead.
        if (store != TS_STORE_USER && store != TS_STORE_IT) {
            return TsUsageError(o,
                                std::string("the ") + TsStoreLabel(store) +
                                    " store has no defaults to go back to; reset --all takes --store user or it",
                                out, err);
        }
        targets = EntriesOf(store);
    } else {
        int status = 0;
        const TsCatalogueEntry* entry = ResolveOrReport(o, o.positional[0], out, err, &status);
        if (!entry) return status;
        targets.push_back(entry);
    }

    CTolvarSettings settings(TsLocation(o));
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
    std::vector<Change> changes;
    std::vector<std::string> skipped;
    for (const TsCatalogueEntry* e : targets) {
        // All defaults are worked out before the first write, so a setting without one ends the
        // command here with the store untouched.
        Default d = DefaultOf(*e, paths);
        if (!d.known) {
            // With --all a setting without a default is no error: it is remembered and listed at
            // the end. When it was named by the user, the command fails and says why.
            if (o.all) {
                skipped.push_back(e->key);
                continue;
            }
            std::string why = e->store == TS_STORE_SYSTEM
                                  ? " is a read-only system setting"
                                  : std::string(" has no default to go back to (") + TsStoreLabel(e->store) + " store)";
            return TsUsageError(o, std::string(e->key) + why, out, err);
        }
        Change c;
        c.entry = e;
        c.value = d.value;
        // The origin and the reason for a fallback are joined, giving for example "built-in: the
        // master file has no SomeKey".
        c.from = d.from + (d.note.empty() ? "" : ": " + d.note);
        changes.push_back(c);
    }
    BatchFailure failure;
    bool applied = false;
    {
        // The lock covers the snapshot, the writes and any rollback in ApplyBatch, and is released
        // at the end of this block, before anything is printed.
        CSettingsLock lock;
        applied = ApplyBatch(settings, &changes, &failure);
    }
    if (!applied) return ReportBatchFailure(o, "reset", failure, out, err);
    ReportBatch(o, "reset to", changes, out);
    // The JSON form does not mention the skipped settings; they are in neither of its lists.
    if (!o.json) {
        for (const std::string& key : skipped) out << key << " has no built-in default and was left as it is\n";
    }
    return TS_EXIT_OK;
}

namespace {
// What describe finds out about one setting, before it prints any of it.
struct Description {
    std::string file;  // empty for a registry value
    Default byDefault;
    bool hasBuiltIn = false;
    TsValue builtIn;
    // Says whether current can be used: the printers show the value when this is ERROR_SUCCESS and
    // the error otherwise.
    long code = ERROR_SUCCESS;  // of the read of the current value
    TsValue current;
    bool writable = false;
    // The initial text is the answer for system settings. For other stores TsStoreWritable is
    // handed this string to give its own reason.
    std::string notWritableBecause = "a read-only system setting";
};

Description Describe(CTolvarSettings& settings, const TsCatalogueEntry& e) {
    Description d;
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
    d.file = TsStoreFile(paths, e);
    d.byDefault = DefaultOf(e, paths);
    // Looked up separately, because byDefault may come from the master file, and the built-in
    // value is then shown beside it.
    d.hasBuiltIn = BuiltIn(e, &d.builtIn);
    if (e.store == TS_STORE_SYSTEM) {
        // System settings are read as text, so current is labelled as a text value whatever kind
        // the catalogue gives.
        TsReadValue read = TsReadSetting(settings, e, 0);
        d.code = read.code;
        d.current.kind = SETTING_TYPE_SZ;
        d.current.text = read.text;
    } else {
        d.code = TsReadExact(settings, e, &d.current);
    }
    // The store test stands first so that TsStoreWritable is not called for a registry setting,
    // which has no file, and the preset reason stays in place.
    d.writable = e.store != TS_STORE_SYSTEM && TsStoreWritable(d.file, e.store == TS_STORE_USER, &d.notWritableBecause);
    return d;
}

void PrintDescriptionJson(const TsCatalogueEntry& e, const Description& d, std::ostream& out) {
    const Default& byDefault = d.byDefault;
    out << "{\"ok\":true,\"setting\":{" << TsJsonSettingMembers(e)
        << "},\"file\":" << (d.file.empty() ? "null" : TsJsonString(d.file))
        << ",\"range\":" << TsJsonString(TsValueRange(e))
        << ",\"default\":" << (byDefault.known ? TsValueJson(byDefault.value) : "null")
        << ",\"defaultFrom\":" << (byDefault.known ? TsJsonString(byDefault.from) : "null")
        << ",\"builtInDefault\":" << (d.hasBuiltIn ? TsValueJson(d.builtIn) : "null");
    // A failed read replaces the "value" member with "error" while "ok" stays true, since the
    // description itself succeeded.
    if (d.code == ERROR_SUCCESS) {
        out << ",\"value\":" << TsValueJson(d.current);
    } else {
        out << ",\"error\":" << TsJsonError(d.code, e, false);
    }
    out << ",\"writable\":" << (d.writable ? "true" : "false");
    if (!d.writable) out << ",\"notWritableBecause\":" << TsJsonString(d.notWritableBecause);
    out << "}\n";
}

void PrintDescriptionText(const TsCatalogueEntry& e, const Description& d, std::ostream& out) {
    const Default& byDefault = d.byDefault;
    std::string defaultText = "none";
    if (byDefault.known) {
        defaultText = TsValueText(byDefault.value) + " (" + byDefault.from +
                      (byDefault.note.empty() ? "" : ": " + byDefault.note) + ")";
        // The built-in value is added only when the default came from elsewhere; otherwise the
        // same value would be printed twice.
        if (byDefault.from != "built-in" && d.hasBuiltIn) defaultText += "; built-in " + TsValueText(d.builtIn);
    }
    struct Line {
        const char* label;
        std::string text;
    };
    const Line lines[] = {
        {"setting", Described(e) + ", " + e.enumerator},
        {"kind", TsKindName(e.kind)},
        {"store", std::string(TsStoreName(e.store)) + " (" + TsStoreLabel(e.store) + ")"},
        {"file", d.file.empty() ? "(registry, HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\)" : d.file},
        {"section", e.section ? e.section : "(registry)"},
        {"key", e.key},
        {"range", TsValueRange(e)},
        {"default", defaultText},
        {"value", d.code == ERROR_SUCCESS ? TsValueText(d.current) : "error " + TsResultName(d.code)},
        {"writable", d.writable ? "yes" : "no: " + d.notWritableBecause},
    };
    for (const Line& l : lines) {
        std::string label = l.label;
        // Pads the label to a column of ten: "kind" gets six blanks. A label longer than ten
        // characters would make the unsigned subtraction wrap, so new labels must stay within that
        // width.
        out << label << std::string(10 - label.size(), ' ') << l.text << "\n";
    }
}
}  // namespace

int TsCmdDescribe(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsCatalogueEntry* entry = ResolveOrReport(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    CTolvarSettings settings(TsLocation(o));
    const Description d = Describe(settings, *entry);
    if (o.json) {
        PrintDescriptionJson(*entry, d, out);
    } else {
        PrintDescriptionText(*entry, d, out);
    }
    return TS_EXIT_OK;
}

int TsCmdWritable(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    int status = 0;
    const TsCatalogueEntry* entry = ResolveOrReport(o, o.positional[0], out, err, &status);
    if (!entry) return status;
    CTolvarSettings settings(TsLocation(o));
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
    std::string reason = "a read-only system setting";
    // Evaluated left to right, so a system setting is answered without asking about a file and
    // keeps the preset reason.
    const bool writable = entry->store != TS_STORE_SYSTEM &&
                          TsStoreWritable(TsStoreFile(paths, *entry), entry->store == TS_STORE_USER, &reason);
    if (o.json) {
        out << "{\"ok\":true,\"setting\":{" << TsJsonSettingMembers(*entry)
            << "},\"writable\":" << (writable ? "true" : "false");
        if (!writable) out << ",\"notWritableBecause\":" << TsJsonString(reason);
        out << "}\n";
    } else {
        out << (writable ? "true" : "false: " + reason) << "\n";
    }
    // Both answers end with status 0. A script has to read the output to learn whether the setting
    // is writable.
    return TS_EXIT_OK;
}

namespace {
// One setting of a dumped store: its value, or the error its read gave.
struct DumpRow {
    // Points into the catalogue table. value is meaningful only when code is ERROR_SUCCESS.
    const TsCatalogueEntry* entry;
    long code;
    TsValue value;
};

std::vector<DumpRow> ReadStore(CTolvarSettings& settings, TsStore store) {
    std::vector<DumpRow> rows;
    for (const TsCatalogueEntry* e : EntriesOf(store)) {
        DumpRow r{e, ERROR_SUCCESS, TsValue()};
        // A failed read is kept as a row, so one bad setting does not end the dump and still shows
        // up in it.
        r.code = TsReadExact(settings, *e, &r.value);
        rows.push_back(r);
    }
    return rows;
}

void PrintDumpJson(const TsCliOptions& o, TsStore store, const std::string& file, const std::vector<DumpRow>& rows,
                   std::ostream& out) {
    out << "{\"ok\":true,\"store\":" << TsJsonString(TsStoreName(store))
        << ",\"location\":" << TsJsonString(o.itAdmin ? "it-admin" : "default") << ",\"file\":" << TsJsonString(file)
        << ",\"settings\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const DumpRow& r = rows[i];
        out << (i ? "," : "") << "{" << TsJsonSettingMembers(*r.entry);
        // Each row carries either "value" or "error", never both. ParseJson relies on this to pass
        // over the settings that could not be read.
        if (r.code == ERROR_SUCCESS) {
            out << ",\"value\":" << TsValueJson(r.value) << "}";
        } else {
            out << ",\"error\":" << TsJsonError(r.code, *r.entry, false) << "}";
        }
    }
    out << "]}\n";
}

// The INI form load reads back; a value that could not be read is a comment.
void PrintDumpIni(const TsCliOptions& o, TsStore store, const std::string& file, const std::vector<DumpRow>& rows,
                  std::ostream& out) {
    out << "; tolvar-settings dump of the " << TsStoreLabel(store) << " store (" << TsStoreName(store) << "), location "
        << (o.itAdmin ? "it-admin" : "default") << "\n; from " << file << "\n";
    // Sections in the order they first appear in the catalogue.
    std::vector<std::string> sections;
    // The names are gathered first so that each section is printed once, even if its settings are
    // scattered: rows from A, B and A give [A] with two keys, then [B]. Each entry must have a
    // section here, as a null one cannot become a string; TsCmdDump refuses the registry store
    // beforehand.
    for (const DumpRow& r : rows) {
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
                std::string text = TsValueText(r.value);
                // Only text settings may need quotes, so values of the other kinds are written
                // plain.
                out << r.entry->key << "=" << (r.entry->kind == SETTING_TYPE_SZ ? IniText(text) : text) << "\n";
            }
        }
    }
}
}  // namespace

int TsCmdDump(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    TsStore store = TS_STORE_USER;
    if (!o.store.empty()) TsParseStoreName(o.store, &store);
    if (store == TS_STORE_SYSTEM) {
        return TsUsageError(o, "the system settings are read-only registry values; list --store system shows them", out,
                            err);
    }
    CTolvarSettings settings(TsLocation(o));
    TsStorePaths paths;
    TsGetStorePaths(settings, &paths);
    const std::vector<DumpRow> rows = ReadStore(settings, store);
    // The file is taken from the first row, as all rows belong to one store. This needs at least
    // one catalogue entry in the store, since front() on an empty vector is undefined.
    const std::string file = TsStoreFile(paths, *rows.front().entry);
    if (o.json) {
        PrintDumpJson(o, store, file, rows, out);
    } else {
        PrintDumpIni(o, store, file, rows, out);
    }
    return TS_EXIT_OK;
}

int TsCmdLoad(const TsCliOptions& o, std::ostream& out, std::ostream& err) {
    const std::string& file = o.positional[0];
    // Binary mode hands over the bytes unchanged, without the newline translation that Windows
    // applies to text files.
    std::ifstream in(file, std::ios::binary);
    if (!in) return TsFailure(o, file + ": cannot be read", out, err);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return TsFailure(o, file + ": cannot be read", out, err);

    std::vector<Loaded> loaded;
    std::vector<std::string> problems;
    size_t first = content.find_first_not_of(" \t\r\n");
    // The format is chosen by content and not by file name: a first non-blank character of { means
    // JSON, anything else INI. An empty file goes to the INI parser and yields no values.
    if (first != std::string::npos && content[first] == '{') {
        // The parsers' return values are not needed, because problems also collects what
        // CheckLoaded finds and is tested once below.
        ParseJson(content, &loaded, &problems);
    } else {
        ParseIni(content, &loaded, &problems);
    }
    std::vector<Change> changes = CheckLoaded(loaded, &problems);
    // Added only when nothing else is wrong, for files that are empty, hold only comments, or list
    // only settings that dump could not read.
    if (problems.empty() && changes.empty()) problems.push_back("holds no values");
    // Every value has been checked by this point and the store not yet opened, so a single bad
    // line keeps the whole file from being applied.
    if (!problems.empty()) return BadFile(o, file, problems, out, err);

    CTolvarSettings settings(TsLocation(o));
    BatchFailure failure;
    bool applied = false;
    {
        CSettingsLock lock;
        applied = ApplyBatch(settings, &changes, &failure);
    }
    if (!applied) return ReportBatchFailure(o, "load " + file, failure, out, err);
    ReportBatch(o, "set to", changes, out);
    return TS_EXIT_OK;
}

int TsCmdNames(const TsCliOptions& o, std::ostream& out, std::ostream&) {
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    std::vector<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        // An empty filter lets everything through, and with both given a setting must match both.
        // The names are compared exactly, including case.
        if (!o.store.empty() && o.store != TsStoreName(entries[i].store)) continue;
        if (!o.kind.empty() && o.kind != TsKindName(entries[i].kind)) continue;
        keys.push_back(entries[i].key);
    }
    if (o.json) {
        out << "{\"ok\":true,\"names\":" << JsonKeys(keys) << "}\n";
    } else {
        for (const std::string& k : keys) out << k << "\n";
    }
    // No match is not an error: the JSON list is then empty, or the text output is, and the status
    // is still 0.
    return TS_EXIT_OK;
}
