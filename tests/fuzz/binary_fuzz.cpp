// Fuzz target for the hexadecimal-text-to-bytes conversion of binary
// settings: arbitrary text and an arbitrary digit count. The conversion must
// never read past the text's terminator (the text lies in a heap block of
// exactly its length plus one, so AddressSanitizer sees any overread) nor
// write past the digits/2 bytes, rounded up, that it was asked for; and every
// byte whose two digits lie within the text is decoded exactly.
//
// Input layout: two bytes, the digit count as a little-endian signed 16-bit
// number (so zero, negative and far too large counts all occur), then the
// text; a NUL byte in the input ends the text early.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "TolvarSettings.h"

// The conversion is a private member; this program is its only other friend.
struct TolvarSettingsTestAccess {
    static long ToBinary(CTolvarSettings& s, char* text, unsigned char* bytes, int digits) {
        return s.ToBinary(text, bytes, digits);
    }
};

namespace {

CTolvarSettings* g_pSettings = nullptr;
std::string g_strSandbox;

void Check(bool condition) {
    if (!condition) abort();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void RemoveSandbox() {
    if (g_strSandbox.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_strSandbox, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Constructing the settings object resolves its store paths, which may
    // record a per-user folder: keep all of that in a throwaway folder.
    char tmpl[] = "/tmp/tolvar-binary-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    Check(dir != nullptr);
    g_strSandbox = dir;
    setenv("TOLVAR_ROOT", (g_strSandbox + "/machine").c_str(), 1);
    setenv("HOME", (g_strSandbox + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_strSandbox + "/home/.config").c_str(), 1);
    atexit(RemoveSandbox);
    g_pSettings = new CTolvarSettings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int digits = static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8)));
    const char* raw = reinterpret_cast<const char*>(data) + 2;
    const size_t length = strnlen(raw, size - 2);

    char* text = static_cast<char*>(malloc(length + 1));
    Check(text != nullptr);
    memcpy(text, raw, length);
    text[length] = '\0';

    // Exactly the bytes asked for; one guard byte that must stay as it is
    // when nothing is asked for.
    const size_t wanted = digits > 0 ? (static_cast<size_t>(digits) + 1) / 2 : 0;
    unsigned char* bytes = static_cast<unsigned char*>(malloc(wanted > 0 ? wanted : 1));
    Check(bytes != nullptr);
    memset(bytes, 0x5A, wanted > 0 ? wanted : 1);

    Check(TolvarSettingsTestAccess::ToBinary(*g_pSettings, text, bytes, digits) == 0);

    if (wanted == 0) Check(bytes[0] == 0x5A);
    for (size_t k = 0; k < wanted && 2 * k + 1 < length; ++k) {
        int high = HexValue(text[2 * k]), low = HexValue(text[2 * k + 1]);
        if (high >= 0 && low >= 0) Check(bytes[k] == static_cast<unsigned char>(high * 16 + low));
    }
    // The text itself is only read.
    Check(memcmp(text, raw, length) == 0 && text[length] == '\0');

    free(bytes);
    free(text);
    return 0;
}
