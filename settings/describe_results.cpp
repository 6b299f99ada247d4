// The describing interface's answers that need no object, lock or file: the
// library's version and the names and texts of its result codes.
#include "TolvarDescribe.h"
#include "TolvarSettings.h"

#if defined(TOLVAR_PROJECT_VERSION_MAJOR) && (TOLVAR_PROJECT_VERSION_MAJOR != TOLVAR_SETTINGS_VERSION_MAJOR || \
                                              TOLVAR_PROJECT_VERSION_MINOR != TOLVAR_SETTINGS_VERSION_MINOR || \
                                              TOLVAR_PROJECT_VERSION_PATCH != TOLVAR_SETTINGS_VERSION_PATCH)
#error "TolvarDescribe.h gives another version than the project's"
#endif

namespace {

// Both texts are string literals, so the pointers given out stay valid as long as the library is
// loaded and are not the caller's to free.
struct CodeName {
    TOLVAR_LONG code;
    const char* name;
    const char* text;
};

// One row per code, found by value and not by position, so the order is free. Were a code listed
// twice, the first row would win.
const CodeName kCodes[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS", "done"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "the file is missing"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "this user may not write it"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "memory ran out"},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA",
     "a read-only system setting, a stored value that is missing or not valid even after the repair, or a value "
     "that breaks its rule"},
    {ERROR_CRC, "ERROR_CRC", "the file fails its checksum"},
    {ERROR_READ_FAULT, "ERROR_READ_FAULT", "the file cannot be read"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER",
     "the identifier is not in the catalogue or is of another kind, a value was refused, or the store file could not "
     "be written"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {ERROR_NOT_FOUND, "ERROR_NOT_FOUND",
     "not found: a registry value is missing, a per-user text was missing and its store made anew (the value is "
     "there now), or there is no such setting or default"},
    {static_cast<TOLVAR_LONG>(E_FAIL), "E_FAIL", "the per-user file could not be made from the master copy"},
};

// Null means the code is not in the table; the two callers below each turn that into an answer of
// their own.
const CodeName* FindCode(TOLVAR_LONG code) {
    for (const CodeName& c : kCodes) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// The number is fixed when the library is built, so a program can compare it with
// TOLVAR_SETTINGS_VERSION from the header it was built with.
TOLVAR_DWORD TOLVAR_CALL TolvarGetVersion(void) { return TOLVAR_SETTINGS_VERSION; }

const char* TOLVAR_CALL TolvarGetVersionString(void) { return TOLVAR_SETTINGS_VERSION_STRING; }

const char* TOLVAR_CALL TolvarGetResultName(TOLVAR_LONG lResult) {
    const CodeName* c = FindCode(lResult);
    // An unknown code gives null here, so the caller must test before printing. Code 23, for one,
    // gives "ERROR_CRC".
    return c ? c->name : nullptr;
}

const char* TOLVAR_CALL TolvarGetResultText(TOLVAR_LONG lResult) {
    const CodeName* c = FindCode(lResult);
    // Unlike the name, the text is never null: an unknown code gets a fallback sentence, and the
    // result can go straight into a message.
    return c ? c->text : "not a result code of the settings library";
}

}  // extern "C"
