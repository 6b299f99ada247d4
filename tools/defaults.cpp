// The default a setting can be given back, as the library tells it: a
// per-user setting's value in the installation's master file, else the
// built-in one.
#include "TolvarDescribe.h"
#include "TolvarSettings.h"
#include "admin.h"
#include "commands.h"
#include "values.h"

namespace {
// One default of the library, parsed for the setting's kind; its code.
long LibraryDefault(CTolvarSettings* settings, const TsSetting& e, int which, TsValue* value) {
    // Filled by the library for either source; the text is parsed below before the buffer goes out
    // of scope.
    char text[TOLVAR_VALUE_TEXT_SIZE];
    const TOLVAR_DWORD size = static_cast<TOLVAR_DWORD>(sizeof text);
    const int id = static_cast<int>(e.id);
    // The built-in default needs no settings object.
    const long code = settings
                          ? TolvarGetDefault(*settings, id, which, text, size, nullptr)
                          : TolvarGetDefault(static_cast<HTOLVARSETTINGS>(nullptr), id, which, text, size, nullptr);
    // The code goes back unchanged, because MasterNote picks its sentence by it.
    if (code != ERROR_SUCCESS) return code;
    std::string error;
    // The parser's own message is dropped; a text that does not parse becomes ERROR_INVALID_DATA,
    // which MasterNote words as a value that is not valid.
    return TsParseValue(e, text, value, &error) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// Why the master file gave no default, from the library's code.
std::string MasterNote(long code, const TsSetting& e, const std::string& master) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return "the master file " + master + " is missing";
        case ERROR_CRC:
            return "the master file " + master + " fails its checksum";
        case ERROR_INVALID_DATA:
            return "the master file's " + std::string(e.key) + " is not valid (the value must be " + TsValueRange(e) +
                   ")";
        default:
            break;
    }
    return "the master file has no " + std::string(e.key);
}
}  // namespace

bool TsDefaultFollowsMachine(const TsSetting& e) { return (e.flags & TOLVAR_INFO_DEFAULT_MACHINE) != 0; }

bool TsBuiltInDefault(const TsSetting& e, TsValue* value) {
    // Without the flag the library is not asked, and value stays as the caller passed it.
    if (!(e.flags & TOLVAR_INFO_HAS_DEFAULT)) return false;
    // The null pointer selects the handle form in LibraryDefault, so this works where no settings
    // object exists, as when the schema is built.
    return LibraryDefault(nullptr, e, TOLVAR_DEFAULT_BUILT_IN, value) == ERROR_SUCCESS;
}

// Tries the master file first and the built-in default second. A failed first step leaves its note
// in place even when the second succeeds: with the master file missing, a per-user setting can
// come back known, from "built-in", with a note naming the missing file.
TsDefault TsDefaultOf(CTolvarSettings& settings, const TsSetting& e) {
    TsDefault d;
    if (e.store == TOLVAR_STORE_USER) {
        const long code = LibraryDefault(&settings, e, TOLVAR_DEFAULT_MASTER, &d.value);
        if (code == ERROR_SUCCESS) {
            d.known = true;
            d.from = "master file";
            return d;
        }
        char master[TOLVAR_PATH_SIZE] = {0};
        TolvarGetStorePath(settings, TOLVAR_STORE_MASTER, master, static_cast<TOLVAR_DWORD>(sizeof master));
        d.note = MasterNote(code, e, master);
    }
    if (TsBuiltInDefault(e, &d.value)) {
        d.known = true;
        d.from = "built-in";
    }
    return d;
}

std::string TsDescribed(const TsSetting& e) {
    return std::string(e.key) + " (" + std::to_string(static_cast<long>(e.id)) + ")";
}

// status is written only when the name is unknown, so a caller tests the pointer first and uses
// the status when it is null.
const TsSetting* TsResolveOrReport(const TsCliOptions& o, const std::string& name, std::ostream& out, std::ostream& err,
                                   int* status) {
    const TsSetting* entry = TsResolveSetting(name);
    if (!entry) *status = TsUsageError(o, TsUnknownSettingMessage(name), out, err);
    return entry;
}

// The pointers lead into the array of TsSettings and keep its order; no entry is copied.
std::vector<const TsSetting*> TsEntriesOf(int store) {
    size_t count = 0;
    const TsSetting* entries = TsSettings(&count);
    std::vector<const TsSetting*> list;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].store == store) list.push_back(&entries[i]);
    }
    return list;
}
