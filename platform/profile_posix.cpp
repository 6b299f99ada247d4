// Profile functions over the project's INI engine: each call reads the whole
// file once, and a write replaces it atomically, so no reader ever sees a
// half-written store.
#include <string>

#include "atomic_file_posix.h"
#include "ini_engine.h"
#include "profile.h"

namespace {

// The file's text as the engine reads it: its bytes, or for a UTF-16LE file
// their UTF-8 form (in *decoded). *exact is false when a UTF-16LE file holds
// units that could not be written back as they were.
std::string_view TextOf(const std::string& bytes, std::string* decoded, bool* exact) {
    *exact = true;
    if (!TsIniIsUtf16(bytes)) return bytes;
    *exact = TsIniFromUtf16(bytes, decoded);
    return *decoded;
}

// The cooked value of section/key, or false when the file, section or key is
// missing or the file cannot be read.
bool ReadValue(const char* section, const char* key, const char* file, std::string* content, std::string* decoded,
               std::string_view* value) {
    if (!section || !key || !file || !*file) return false;
    if (!TsReadWholeFile(file, content, nullptr)) return false;
    bool exact;
    return TsIniFind(TextOf(*content, decoded, &exact), section, key, value);
}

}  // namespace

DWORD TsGetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* file) {
    std::string content, decoded;
    std::string_view value;
    DWORD result = static_cast<DWORD>(nDefault);
    if (ReadValue(section, key, file, &content, &decoded, &value) && TsIniParseInt(value, &result)) return result;
    return static_cast<DWORD>(nDefault);
}

DWORD TsGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                                const char* file) {
    if (!buffer || size == 0) return 0;
    std::string content, decoded;
    std::string_view value;
    if (!ReadValue(section, key, file, &content, &decoded, &value)) value = TsIniCookDefault(defaultText);
    return TsIniCopyOut(value, buffer, size);
}

BOOL TsWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    if (!section || !key || !value || !file || !*file) return FALSE;
    if (!TsIniCanWrite(section, key, value)) return FALSE;
    std::string content;
    bool missing = false;
    if (!TsReadWholeFile(file, &content, &missing)) {
        // A store that exists but cannot be read must not be overwritten with
        // a file holding only this one key.
        if (!missing) return FALSE;
        content.clear();
    }
    std::string decoded;
    bool exact;
    const std::string_view text = TextOf(content, &decoded, &exact);
    // A UTF-16LE file that would not come back byte for byte is left alone.
    if (!exact) return FALSE;
    std::string edited(text);
    if (!TsIniSet(&edited, section, key, value)) return FALSE;
    if (!missing && edited == text) return TRUE;
    if (TsIniIsUtf16(content)) {
        std::string bytes;
        if (!TsIniToUtf16(edited, &bytes)) return FALSE;
        return TsAtomicReplace(file, bytes) ? TRUE : FALSE;
    }
    return TsAtomicReplace(file, edited) ? TRUE : FALSE;
}
