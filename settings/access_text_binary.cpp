// Text and binary settings, the quoting writer and the hexadecimal form.
#include <stdio.h>
#include <string.h>

#include "TolvarSettings.h"
#include "ascii.h"
#include "ini_engine.h"
#include "profile.h"
#include "settings_lock.h"
#include "store_route.h"
#include "value_text.h"
#include "width.h"

namespace {

const unsigned long kMaxBinaryLength = TOLVAR_MAX_BINARY_LENGTH;
const size_t kHexBufferSize = 256;
static_assert(2 * kMaxBinaryLength + 1 < kHexBufferSize, "the longest binary value fits as digits with its NUL");

DWORD ClampSize(unsigned long size) { return TsFitsIn32Bits(size) ? static_cast<DWORD>(size) : 0xFFFFFFFFu; }

// A damaged digit reads as zero.
int HexDigitOrZero(char c) {
    const int value = TsHexDigitValue(c);
    return value < 0 ? 0 : value;
}

}  // namespace

long CTolvarSettings::GetSetting(TOLVAR_SETTING setting, char* szValue, unsigned long dwSize) {
    // Nothing can be handed back in no buffer, and the missing-key test
    // would read a buffer that the read left unterminated.
    if (!szValue || dwSize == 0) return ERROR_INVALID_PARAMETER;
    TsReadHold hold;
    TsRoute route;
    const long routed = TsStorePathsAccess::Route(*this, setting, TS_OP_GET_TEXT, &route);
    if (routed != ERROR_SUCCESS) return routed;
    const DWORD size = ClampSize(dwSize);
    // A system setting is the registry's: no store file and no repair.
    if (route.store == TS_STORE_SYSTEM)
        return GetSystemSzSetting(setting, szValue, size) ? ERROR_SUCCESS : ERROR_NOT_FOUND;
    if (!hold.Held() && !hold.LockToRepair(route, TsStorePathsAccess::PeekText(route, szValue, size))) {
        return ERROR_SUCCESS;
    }
    return TsStorePathsAccess::ReadText(*this, route, szValue, size);
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, char* szValue) {
    return SetSetting(setting, static_cast<const char*>(szValue));
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, const char* szValue) {
    // The route is pure, so a refused store answers before the text is looked at.
    TsRoute route;
    long result = TsStorePathsAccess::Route(*this, setting, TS_OP_SET_TEXT, &route);
    if (result != ERROR_SUCCESS) return result;
    // The length check only reads the text.
    if (!IsSzSettingValid(setting, const_cast<char*>(szValue))) return ERROR_INVALID_PARAMETER;
    // A line break would end the key line and start another one in the
    // store: such text is refused, never written.
    if (TsHasLineBreak(szValue)) return ERROR_INVALID_PARAMETER;
    // The marker of a missing key would read back as no value and have the
    // user's whole file replaced by the master copy.
    if (TsIsMissingTextMarker(szValue)) return ERROR_INVALID_PARAMETER;
    TsWriteDurability durability;
    CSettingsLock lock;
    result = TsStorePathsAccess::Write(*this, route, szValue, &durability);
    lock.Unlock();
    result = durability.Settle(route, result);
    if (result == ERROR_SUCCESS) PostChange(static_cast<DWORD>(setting), 0xFFFFFFFFu);
    return result;
}

long CTolvarSettings::GetSetting(TOLVAR_SETTING setting, unsigned char* pData, unsigned long dwLength) {
    if (!pData && dwLength > 0) return ERROR_INVALID_PARAMETER;
    // The digit count must fit an int; far beyond any stored value anyway.
    if (dwLength > 0x3FFFFFFFul) return ERROR_INVALID_PARAMETER;
    TsReadHold hold;
    TsRoute route;
    long result = TsStorePathsAccess::Route(*this, setting, TS_OP_GET_BINARY, &route);
    if (result != ERROR_SUCCESS) return result;
    char szText[kHexBufferSize];
    if (!hold.Held() && !hold.LockToRepair(route, TsStorePathsAccess::PeekText(route, szText, sizeof szText))) {
        result = ERROR_SUCCESS;
    } else {
        result = TsStorePathsAccess::ReadText(*this, route, szText, sizeof szText);
    }
    if (result == ERROR_SUCCESS) ToBinary(szText, pData, static_cast<int>(2 * dwLength));
    return result;
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, unsigned char* pData, unsigned long dwLength) {
    return SetSetting(setting, static_cast<const unsigned char*>(pData), dwLength);
}

long CTolvarSettings::SetSetting(TOLVAR_SETTING setting, const unsigned char* pData, unsigned long dwLength) {
    TsWriteDurability durability;
    CSettingsLock lock;
    TsRoute route;
    long result = TsStorePathsAccess::Route(*this, setting, TS_OP_SET_BINARY, &route);
    // A value longer than the hexadecimal buffer holds is refused, not cut.
    const bool lengthOk = dwLength <= kMaxBinaryLength && (pData || dwLength == 0);
    if (result == ERROR_SUCCESS && !lengthOk) result = ERROR_INVALID_PARAMETER;
    if (result == ERROR_SUCCESS) {
        char szText[kHexBufferSize];
        // ToAscii only reads the bytes.
        ToAscii(const_cast<unsigned char*>(pData), szText, static_cast<int>(dwLength));
        result = TsStorePathsAccess::Write(*this, route, szText, &durability);
    }
    lock.Unlock();
    result = durability.Settle(route, result);
    if (result == ERROR_SUCCESS) PostChange(static_cast<DWORD>(setting), 0xFFFFFFFFu);
    return result;
}

BOOL CTolvarSettings::IsSzSettingValid(TOLVAR_SETTING setting, char* szValue) {
    if (!szValue) return FALSE;
    // Any identifier that is no writable text takes only the empty text.
    const TsCatalogueEntry* entry = TsCatalogueFind(static_cast<long>(setting));
    const size_t limit =
        entry && entry->kind == SETTING_TYPE_SZ && entry->store != TS_STORE_SYSTEM ? entry->rule.maxLength : 0;
    for (size_t i = 0; i <= limit; ++i) {
        if (szValue[i] == '\0') return TRUE;
    }
    return FALSE;
}

// Blanks and tabs at either end and enclosing quotes would be dropped by the
// string read; the engine's quoting keeps them.
BOOL CTolvarSettings::QuenzaWritePrivateProfileString(const char* szSection, const char* szKey, const char* szValue,
                                                      const char* szFile) {
    return TsWritePrivateProfileString(szSection, szKey, TsIniQuoteValue(szValue).c_str(), szFile);
}

long CTolvarSettings::ToAscii(unsigned char* pData, char* szText, int nCount) {
    szText[0] = '\0';
    int i = 0;
    for (; i < nCount; ++i) {
        szText[2 * i] = TsHexDigit(pData[i] >> 4);
        szText[2 * i + 1] = TsHexDigit(pData[i]);
    }
    if (nCount > 0) szText[2 * nCount] = '\0';
    return 0;
}

// Fills ceil(nDigits / 2) bytes. The stored text may be shorter than asked for
// or hold a character that is no digit: a digit past the end of the text, or a
// damaged one, reads as 0, and nothing past the terminator is looked at.
long CTolvarSettings::ToBinary(char* szText, unsigned char* pData, int nDigits) {
    if (nDigits <= 0) return 0;
    bool ended = false;
    int index = 0;
    auto nextDigit = [&]() -> int {
        if (ended) return 0;
        char c = szText[index++];
        if (c == '\0') {
            ended = true;
            return 0;
        }
        return HexDigitOrZero(c);
    };
    int k = 0;
    do {
        int high = nextDigit();
        int low = nextDigit();
        pData[k] = static_cast<unsigned char>(high * 16 + low);
        ++k;
    } while (2 * k < nDigits);
    return 0;
}
