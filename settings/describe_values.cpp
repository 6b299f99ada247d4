// The describing interface's values as text: the rule book's check and its
// words, and reading and writing one setting in the one text form of every
// kind (flags 0/1, numbers unsigned decimal, binary lower-case hexadecimal).
#include <string>
#include <vector>

#include "ascii.h"
#include "c_boundary.h"
#include "describe_access.h"
#include "describe_internal.h"
#include "profile.h"
#include "settings_lock.h"
#include "value_text.h"

namespace {

// *text is set only on success. The second read is tried once, and only for the per-user store.
long TextValue(CTolvarSettings& settings, const TsCatalogueEntry& e, std::string* text) {
    char buffer[kTsDescribeReadSize];
    long r = settings.GetSetting(e.id, buffer, sizeof buffer);
    // The repair has just provided the value; the second read is real.
    if (r == ERROR_NOT_FOUND && e.store == TS_STORE_USER) r = settings.GetSetting(e.id, buffer, sizeof buffer);
    if (r == ERROR_SUCCESS) *text = buffer;
    return r;
}

// GetSetting yields the bytes but not how many are real, so the length is worked out from the
// stored text. Both reads must happen under the caller's hold, or the length could belong to
// another value than the bytes.
long BinaryValue(CTolvarSettings& settings, const TsCatalogueEntry& e, std::string* text) {
    unsigned char bytes[TOLVAR_MAX_BINARY_LENGTH];
    long r = settings.GetSetting(e.id, bytes, sizeof bytes);
    if (r == ERROR_NOT_FOUND) r = settings.GetSetting(e.id, bytes, sizeof bytes);
    if (r != ERROR_SUCCESS) return r;
    // The store keeps no length, but its text does: two digits a byte.
    char stored[kTsDescribeReadSize];
    const char* file = TsDescribeAccess::StoreFile(settings, static_cast<int>(e.store));
    const DWORD digits = TsGetPrivateProfileString(e.section, e.key, "", stored, sizeof stored, file);
    // Rounded up, so an odd last digit still counts as a byte: 6 digits give 3 bytes, and so do 5.
    // The cap below keeps the loop inside the array when the stored text is longer than the
    // largest binary value.
    size_t n = (digits + 1) / 2;
    if (n > sizeof bytes) n = sizeof bytes;
    text->clear();
    for (size_t i = 0; i < n; ++i) {
        *text += TsHexDigit(bytes[i] >> 4);
        *text += TsHexDigit(bytes[i]);
    }
    return ERROR_SUCCESS;
}

long GetValueText(CTolvarSettings& settings, const TsCatalogueEntry& e, std::string* text) {
    // One hold over the first read, its retry and the look at the stored text, so no other holder
    // of the lock can change the value between them.
    CSettingsLock lock;
    switch (e.kind) {
        case SETTING_TYPE_BOOL: {
            int v = 0;
            const long r = settings.GetSetting(e.id, &v);
            if (r == ERROR_SUCCESS) *text = std::to_string(v);
            return r;
        }
        case SETTING_TYPE_DWORD: {
            unsigned long v = 0;
            const long r = settings.GetSetting(e.id, &v);
            if (r == ERROR_SUCCESS) *text = std::to_string(v);
            return r;
        }
        case SETTING_TYPE_SZ:
            return TextValue(settings, e, text);
        case SETTING_TYPE_BINARY:
            return BinaryValue(settings, e, text);
    }
    return ERROR_INVALID_PARAMETER;
}

long SetBinary(CTolvarSettings& settings, const TsCatalogueEntry& e, const std::string& canonical) {
    // One byte more than needed, so that an empty value still has a valid pointer to pass. The
    // length given to SetSetting leaves it out.
    std::vector<unsigned char> bytes(canonical.size() / 2 + 1);
    // Takes two digits at a time: "0aff" gives 0*16+10 = 10 and 15*16+15 = 255, with a length of
    // 2.
    for (size_t i = 0; i + 1 < canonical.size(); i += 2) {
        bytes[i / 2] =
            static_cast<unsigned char>(TsHexDigitValue(canonical[i]) * 16 + TsHexDigitValue(canonical[i + 1]));
    }
    return settings.SetSetting(e.id, bytes.data(), static_cast<unsigned long>(canonical.size() / 2));
}

// The value goes through the rule check first, and only its canonical form reaches the typed
// setters. The conversions below lean on that: the flag is compared with "1" alone, and std::stoul
// would throw on text that is no number.
long SetValueText(CTolvarSettings& settings, int nSetting, const char* szValue) {
    const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
    if (!szValue) return ERROR_INVALID_PARAMETER;
    if (!e) return ERROR_INVALID_PARAMETER;
    std::string canonical;
    std::string why;
    // Tested before the value is checked, so a system setting gives this code whatever text is
    // passed.
    if (e->store == TS_STORE_SYSTEM) return ERROR_INVALID_DATA;
    if (!TsCheckValueText(*e, szValue, &canonical, &why)) return ERROR_INVALID_PARAMETER;
    switch (e->kind) {
        case SETTING_TYPE_BOOL:
            return settings.SetSetting(e->id, canonical == "1" ? 1 : 0);
        case SETTING_TYPE_DWORD:
            return settings.SetSetting(e->id, static_cast<unsigned long>(std::stoul(canonical)));
        case SETTING_TYPE_SZ:
            return settings.SetSetting(e->id, canonical.c_str());
        case SETTING_TYPE_BINARY:
            return SetBinary(settings, *e, canonical);
    }
    return ERROR_INVALID_PARAMETER;
}

}  // namespace

TOLVAR_LONG TolvarGetValueText(CTolvarSettings& settings, int nSetting, char* szValue, TOLVAR_DWORD dwSize) {
    return TsGuarded([&] {
        if (!szValue || dwSize == 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
        if (!e) return static_cast<long>(ERROR_INVALID_PARAMETER);
        std::string text;
        const long r = GetValueText(settings, *e, &text);
        // Copied only on success; after a failed read the caller's buffer is as it was.
        if (r == ERROR_SUCCESS) TsCopyOutText(text, szValue, dwSize);
        return r;
    });
}

TOLVAR_LONG TolvarSetValueText(CTolvarSettings& settings, int nSetting, const char* szValue) {
    return TsGuarded([&] { return SetValueText(settings, nSetting, szValue); });
}

extern "C" {

// Needs no settings object and reads no store: the words come from the catalogue entry alone.
TOLVAR_LONG TOLVAR_CALL TolvarGetValueRuleText(int nSetting, char* szText, TOLVAR_DWORD dwSize) {
    return TsGuarded([&] {
        const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        if (!szText || dwSize == 0) return static_cast<long>(ERROR_INVALID_PARAMETER);
        TsCopyOutText(TsValueRuleText(*e), szText, dwSize);
        return static_cast<long>(ERROR_SUCCESS);
    });
}

TOLVAR_LONG TOLVAR_CALL TolvarCheckValueText(int nSetting, const char* szValue, char* szWhy, TOLVAR_DWORD dwWhySize) {
    return TsGuarded([&] {
        const TsCatalogueEntry* e = TsDescribedEntry(nSetting);
        if (!e) return static_cast<long>(ERROR_NOT_FOUND);
        std::string canonical;
        // Stands when szValue is null, as the check that would supply a reason is then not run.
        std::string why = "no value given";
        long r = ERROR_SUCCESS;
        if (e->store == TS_STORE_SYSTEM) {
            // Run only for the words it leaves in why; its result is ignored, because a system
            // setting is refused with ERROR_INVALID_DATA in any case, as SetValueText does.
            TsCheckValueText(*e, "", &canonical, &why);
            r = ERROR_INVALID_DATA;
        } else if (!szValue || !TsCheckValueText(*e, szValue, &canonical, &why)) {
            r = ERROR_INVALID_PARAMETER;
        }
        // An accepted value writes an empty reason, so that one left in the buffer by an earlier
        // call is not taken for this one's.
        TsCopyOutText(r == ERROR_SUCCESS ? std::string() : why, szWhy, dwWhySize);
        return r;
    });
}

}  // extern "C"
