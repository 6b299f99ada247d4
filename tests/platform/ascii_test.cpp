#include "ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, HexDigitsReadBackInEitherCase) {
    for (unsigned v = 0; v < 16; ++v) {
        for (bool upper : {false, true}) {
            const char digit = TsHexDigit(v, upper);
            EXPECT_EQ(static_cast<int>(v), TsHexDigitValue(digit)) << v << " " << upper;
            // Letters in the case asked for; digits have none.
            EXPECT_EQ(upper && v >= 10, digit != TsFoldAscii(digit)) << digit;
        }
    }
    // Only the low four bits count, so a byte's high half is value >> 4.
    EXPECT_EQ('b', TsHexDigit(0xAB));
    EXPECT_EQ('A', TsHexDigit(0xAB >> 4, true));
}

TEST(Ascii, CaseFoldsTheLettersAToZAlone) {
    const struct {
        char c;
        char folded;
    } cases[] = {{'A', 'a'}, {'Z', 'z'}, {'@', '@'}, {'[', '['}, {'a', 'a'}, {'0', '0'}, {'\xC4', '\xC4'}};
    for (const auto& c : cases) EXPECT_EQ(c.folded, TsFoldAscii(c.c)) << static_cast<int>(c.c);
    EXPECT_TRUE(TsEqualIgnoringAsciiCase("HideTrayIcon", "HIDETRAYICON"));
    EXPECT_FALSE(TsEqualIgnoringAsciiCase("\xC4", "\xE4"));
    EXPECT_FALSE(TsEqualIgnoringAsciiCase("key", "keys"));
}

}  // namespace
