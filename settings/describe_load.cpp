// The describing interface's load: values, or a store text parsed with the
// engine's INI reader, checked first against the rule book (one bad value
// and nothing is written), then written store by store in one replace each.
#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ascii.h"
#include "c_boundary.h"
#include "caller_file.h"
#include "describe_internal.h"
#include "ini_engine.h"
#include "value_text.h"

namespace {

// TolvarLoadValues passes an empty list, so its third value is called "values[2]"; values parsed
// from a text are called by their line.
std::string Where(const std::vector<std::string>& where, DWORD i) {
    return i < where.size() ? where[i] : "values[" + std::to_string(i) + "]";
}

// Checks one value: catalogued, given once, within the rule. Problems one a
// line, each led by where.
bool CheckValue(TOLVAR_STORE_VALUE* values, DWORD i, const std::vector<std::string>& where,
                std::vector<TsPendingValue>* pending, std::string* problems) {
    const std::string at = Where(where, i);
    const TsCatalogueEntry* e = TsDescribedEntry(values[i].nSetting);
    if (!e) {
        *problems += at + ": " + std::to_string(values[i].nSetting) + " is no catalogued setting\n";
        return false;
    }
    // Only earlier values are searched, so the first of a pair passes and the later one gets the
    // problem. With the same setting at 0, 2 and 5, both 2 and 5 point back to 0.
    for (DWORD j = 0; j < i; ++j) {
        if (values[j].nSetting != values[i].nSetting) continue;
        *problems += at + ": " + e->key + " is given twice (also on " + Where(where, j) + ")\n";
        return false;
    }
    // The array may come straight from a caller, who need not have terminated the text. The last
    // byte is set in place before the text is read as a C string, so a text filling the whole
    // field loses its last character.
    values[i].szValue[sizeof values[i].szValue - 1] = '\0';
    std::string canonical;
    std::string why;
    if (!TsCheckValueText(*e, values[i].szValue, &canonical, &why)) {
        *problems += at + ": " + e->key + ": " + why + "\n";
        return false;
    }
    // The pending value keeps a pointer into the array for its outcome, so the array must neither
    // move nor be freed until TsApplyToStores has returned.
    pending->push_back({e, canonical, &values[i]});
    return true;
}

// Both loads end here: every value is checked before the first store is touched, then all are
// applied together. A null array is accepted when count is 0.
long LoadValues(CTolvarSettings& settings, TOLVAR_STORE_VALUE* values, DWORD count,
                const std::vector<std::string>& where, std::string* problems) {
    if (!values && count > 0) return ERROR_INVALID_PARAMETER;
    // A pass of its own, so that after a refusal all values read TOLVAR_OUTCOME_NONE, whichever of
    // them was at fault.
    for (DWORD i = 0; i < count; ++i) values[i].nOutcome = TOLVAR_OUTCOME_NONE;
    std::vector<TsPendingValue> pending;
    bool ok = true;
    // CheckValue stands left of && on purpose: it runs even when ok is already false, so the
    // caller gets the problems of all values at once. The other way round, checking would stop at
    // the first bad one.
    for (DWORD i = 0; i < count; ++i) ok = CheckValue(values, i, where, &pending, problems) && ok;
    if (!ok) return ERROR_INVALID_DATA;
    std::vector<TsAnnouncement> posts;
    const long result = TsApplyToStores(settings, &pending, problems, &posts);
    // Made after TsApplyToStores has given back its hold of the lock, and also when it failed,
    // since posts lists what did change in the end.
    TsAnnounceAll(settings, posts);
    return result;
}

// The catalogued setting of an INI key, in any letter case.
const TsCatalogueEntry* EntryOfKey(std::string_view key) {
    // The search goes by key alone, without the section, which lets Loadable tell a known key in
    // the wrong section from an unknown one.
    size_t count = 0;
    const TsCatalogueEntry* entries = TsCatalogueEntries(&count);
    for (size_t i = 0; i < count; ++i) {
        if (TsEqualIgnoringAsciiCase(key, entries[i].key)) return &entries[i];
    }
    return nullptr;
}

// INI text into values; where[i] says which line value i came from.
class StoreTextParse {
public:
    // The three targets belong to the caller and must outlive the parser. values and where should
    // come in empty: Parse takes an empty values as "nothing found", and the two must stay in
    // step.
    StoreTextParse(std::vector<TOLVAR_STORE_VALUE>* values, std::vector<std::string>* where, std::string* problems)
        : m_pValues(values), m_pWhere(where), m_pProblems(problems) {}

    long Parse(std::string_view text) {
        // A bad line does not end the pass, so one call reports the problems of the whole text.
        for (const TsIniLine& line : TsIniLines(text)) Line(line);
        // Added only if nothing else was reported. An empty text, or one with just sections and
        // comments, is refused here rather than loaded as a success that changes nothing.
        if (m_bOk && m_pValues->empty()) {
            *m_pProblems += "the text holds no values\n";
            m_bOk = false;
        }
        return m_bOk ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }

private:
    // Marks the whole parse as failed, but values already collected stay in the list. Its size
    // after a failure is therefore the number of good lines.
    void Problem(size_t line, const std::string& what) {
        *m_pProblems += "line " + std::to_string(line) + ": " + what + "\n";
        m_bOk = false;
    }

    void Line(const TsIniLine& line) {
        if (line.kind == TsIniLine::INI_LINE_BLANK || line.kind == TsIniLine::INI_LINE_COMMENT ||
            line.kind == TsIniLine::INI_LINE_SECTION)
            return;
        if (line.kind == TsIniLine::INI_LINE_OTHER) {
            // '#' lines are comments to many INI readers, so a file written
            // by hand may have them.
            if (line.text.front() == '#') return;
            // A header such as "[Name" without its closing bracket reaches this point as an
            // unrecognised line and gets a message of its own.
            Problem(line.number, line.text.front() == '[' ? "a section header ends with ]" : "not a KEY=VALUE line");
            return;
        }
        if (line.section.empty()) {
            Problem(line.number, "a value before the first [SECTION]");
            return;
        }
        // A line such as "#Key=1" has an equals sign, so it arrives as a pair with the key "#Key"
        // and is not caught by the test for other lines above.
        if (!line.key.empty() && line.key[0] == '#') return;
        const TsCatalogueEntry* e = Loadable(line);
        if (e) Value(line, *e);
    }

    // The setting a KEY=VALUE line names, when it may be loaded from there;
    // null after a problem.
    const TsCatalogueEntry* Loadable(const TsIniLine& line) {
        // The tests form one chain, so a line gets one problem at most: unknown key first, then
        // system setting, then wrong section.
        const TsCatalogueEntry* e = EntryOfKey(line.key);
        if (!e) {
            Problem(line.number, "unknown setting \"" + std::string(line.key) + "\"");
        } else if (e->store == TS_STORE_SYSTEM) {
            Problem(line.number, std::string(e->key) + " is a read-only system setting");
        } else if (!TsEqualIgnoringAsciiCase(line.section, e->section)) {
            Problem(line.number,
                    std::string(e->key) + " belongs in [" + e->section + "], not [" + std::string(line.section) + "]");
        } else {
            return e;
        }
        return nullptr;
    }

    void Value(const TsIniLine& line, const TsCatalogueEntry& e) {
        for (const auto& s : m_vecSeen) {
            // Entries all come from the one catalogue array, so equal pointers mean the same
            // setting, however the key's letters were cased on the two lines.
            if (s.first != &e) continue;
            Problem(line.number,
                    std::string(e.key) + " is given twice (also on line " + std::to_string(s.second) + ")");
            return;
        }
        m_vecSeen.emplace_back(&e, line.number);
        std::string canonical;
        std::string why;
        if (!TsCheckValueText(e, line.value, &canonical, &why)) {
            Problem(line.number, std::string(e.key) + ": " + why);
            return;
        }
        TOLVAR_STORE_VALUE v;
        // What goes on is the canonical text, not the one on the line. LoadValues runs it through
        // TsCheckValueText again, so a canonical text must itself pass the check.
        TsFillStoreValue(&v, e, ERROR_SUCCESS, canonical);
        m_pValues->push_back(v);
        // Pushed together with the value, so index i means the same value in both lists.
        m_pWhere->push_back("line " + std::to_string(line.number));
    }

    std::vector<TOLVAR_STORE_VALUE>* m_pValues;
    std::vector<std::string>* m_pWhere;
    std::string* m_pProblems;
    std::vector<std::pair<const TsCatalogueEntry*, size_t>> m_vecSeen;
    bool m_bOk = true;
};

long ParseText(std::string_view text, std::vector<TOLVAR_STORE_VALUE>* values, std::vector<std::string>* where,
               std::string* problems) {
    return StoreTextParse(values, where, problems).Parse(text);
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
    // Set before the results are looked at, so a caller whose array is too small learns the size
    // needed. After a failed read it is left alone.
    if (pdwCount) *pdwCount = static_cast<TOLVAR_DWORD>(values.size());
    if (result != ERROR_SUCCESS) return result;
    // Tested before anything is written: five values with room for three give
    // ERROR_INSUFFICIENT_BUFFER and leave the stores untouched. A null out skips the test and
    // loads without handing values back.
    if (out && count < values.size()) return ERROR_INSUFFICIENT_BUFFER;
    result = LoadValues(settings, values.data(), static_cast<DWORD>(values.size()), where, problems);
    // Copied after a failed load too, because the outcomes written into values tell the caller
    // what became of each one.
    if (out) memcpy(out, values.data(), values.size() * sizeof values[0]);
    return result;
}

}  // namespace

TOLVAR_LONG TolvarLoadValues(CTolvarSettings& settings, TOLVAR_STORE_VALUE* pValues, TOLVAR_DWORD dwCount,
                             char* szProblems, TOLVAR_DWORD dwProblemsSize) {
    return TsGuarded([&] {
        std::string problems;
        const long r = LoadValues(settings, pValues, dwCount, {}, &problems);
        // Problems go out whatever the result; on success the text is normally empty, which clears
        // what the buffer held before.
        TsCopyOutText(problems, szProblems, dwProblemsSize);
        return r;
    });
}

TOLVAR_LONG TolvarLoadFile(CTolvarSettings& settings, const char* szPath, TOLVAR_STORE_VALUE* pValues,
                           TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwCount, char* szProblems,
                           TOLVAR_DWORD dwProblemsSize) {
    return TsGuarded([&] {
        std::string problems;
        const long r = LoadFile(settings, szPath, pValues, dwCount, pdwCount, &problems);
        TsCopyOutText(problems, szProblems, dwProblemsSize);
        return r;
    });
}

extern "C" {

TOLVAR_LONG TOLVAR_CALL TolvarParseStoreText(const char* szText, TOLVAR_DWORD dwLength, TOLVAR_STORE_VALUE* pValues,
                                             TOLVAR_DWORD dwCount, TOLVAR_DWORD* pdwCount, char* szProblems,
                                             TOLVAR_DWORD dwProblemsSize) {
    return TsGuarded([&] {
        // The casts give each return of the lambda the same type, without which its return type
        // could not be deduced.
        if (!szText || !pdwCount || (!pValues && dwCount > 0)) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::vector<TOLVAR_STORE_VALUE> values;
        std::vector<std::string> where;
        std::string problems;
        // The length alone bounds the text, so it needs no terminator. No object, lock or store
        // takes part.
        long r = ParseText(std::string_view(szText, dwLength), &values, &where, &problems);
        TsCopyOutText(problems, szProblems, dwProblemsSize);
        *pdwCount = static_cast<TOLVAR_DWORD>(values.size());
        if (r != ERROR_SUCCESS) return r;
        // With pValues null and dwCount 0 this is a sizing call: a text of three values gives
        // ERROR_INSUFFICIENT_BUFFER and 3 in *pdwCount. After a parse failure no values are handed
        // out, just the count and the problems.
        return TsHandOutValues(values, pValues, dwCount, pdwCount);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarReadFile(const char* szPath, char* pBuffer, TOLVAR_DWORD dwSize, TOLVAR_DWORD* pdwLength,
                                       char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuarded([&] {
        if (!szPath || (!pBuffer && dwSize > 0)) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::string bytes;
        std::string why;
        if (!TsReadCallerFile(szPath, &bytes, &why)) {
            TsCopyOutText(why, szWhy, dwWhySize);
            return static_cast<long>(ERROR_READ_FAULT);
        }
        // Set before the size test, so a first call with dwSize 0 learns the length. Each call
        // reads the file anew, so the length may have changed by the second. The bytes are copied
        // without a terminator.
        if (pdwLength) *pdwLength = static_cast<TOLVAR_DWORD>(bytes.size());
        if (dwSize < bytes.size()) return static_cast<long>(ERROR_INSUFFICIENT_BUFFER);
        // An empty file succeeds even with a null buffer of size 0, and memcpy must not be given a
        // null pointer, not even for no bytes.
        if (!bytes.empty()) memcpy(pBuffer, bytes.data(), bytes.size());
        return static_cast<long>(ERROR_SUCCESS);
    });
}

}  // extern "C"
