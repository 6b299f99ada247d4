/*
 * Checks the text settings looked up by number, the two feature flags and the platform test, using
 * registry values that the tests plant themselves. A text travels from the suite key through an
 * identifier-to-name mapping into the caller's buffer. The flags come from two words under the GUI
 * key, which a CFeatureSet takes in when it is constructed, so a test must plant the words before
 * it creates the object. Several tests also count on starting without any of these values.
 */
#include "locations/system_settings.h"

#include <string.h>

#include <string>
#include <vector>

#include "locations/feature_set.h"
#include "support/sandbox.h"

namespace {

const char kSuiteKey[] = "Software\\Tolvar\\Wireless";
const char kGuiKey[] = "SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration";

class SystemSettingsTest : public SandboxTest {};

TEST_F(SystemSettingsTest, ReadsEachSystemTextFromTheSuiteKey) {
    struct Case {
        long id;
        const char* valueName;
        const char* value;
    };
    const std::vector<Case> cases = {
        {0, "InstallDir", "C:\\Prog\\"},
        {1, "BinDir", "C:\\Prog\\Bin"},
        {5, "RfToggleApp", "toggle.exe"},
        {6, "RfToggleMsg", " with blanks "},
    };
    // All values are planted before the first read, so an identifier mapped to the wrong name
    // brings back another entry's text and is noticed.
    for (const Case& c : cases) ASSERT_TRUE(TsTestRegSetString(kSuiteKey, c.valueName, c.value));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(TsSystemTextValueName(c.id), c.valueName);
        char buffer[64];
        // With no zero byte in the buffer beforehand, the terminator has to come from the call.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_TRUE(TsReadSystemText(c.id, buffer, sizeof buffer));
        // The text must come back unaltered, including the blanks at both ends and a trailing
        // backslash.
        EXPECT_STREQ(buffer, c.value);
    }
}

TEST_F(SystemSettingsTest, OtherIdentifiersTouchNothing) {
    // Values under names a careless lookup might find must stay unread.
    ASSERT_TRUE(TsTestRegSetString(kSuiteKey, "InstallDir", "C:\\Prog\\"));
    ASSERT_TRUE(TsTestRegSetString(kSuiteKey, "BinDir", "C:\\Prog\\Bin"));
    // Covers a negative number, the whole gap between 1 and 5, the first number past 6, and some
    // far larger ones.
    for (long id : {-1L, 2L, 3L, 4L, 7L, 200L, 400L, 600L}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(TsSystemTextValueName(id), nullptr);
        char buffer[16];
        memset(buffer, 'q', sizeof buffer);
        EXPECT_FALSE(TsReadSystemText(id, buffer, sizeof buffer));
        // Not even an empty string may be written for an unknown identifier, so a caller's default
        // survives.
        for (char c : buffer) ASSERT_EQ(c, 'q');
    }
}

TEST_F(SystemSettingsTest, MissingKeyOrValueFails) {
    for (long id : {0L, 1L, 5L, 6L}) {
        SCOPED_TRACE(id);
        char buffer[32] = {0};
        EXPECT_FALSE(TsReadSystemText(id, buffer, sizeof buffer));
    }
    // The key exists now, but only with one value.
    ASSERT_TRUE(TsTestRegSetString(kSuiteKey, "BinDir", "C:\\Bin"));
    char buffer[32] = {0};
    // The key alone is not enough: InstallDir is still absent, while BinDir can be read.
    EXPECT_FALSE(TsReadSystemText(0, buffer, sizeof buffer));
    EXPECT_TRUE(TsReadSystemText(1, buffer, sizeof buffer));
}

TEST_F(SystemSettingsTest, ValueLongerThanTheBufferFailsWithinItsBounds) {
    ASSERT_TRUE(TsTestRegSetString(kSuiteKey, "RfToggleMsg", "0123456789abcdef"));
    char buffer[24];
    memset(buffer, 'z', sizeof buffer);
    // The call is told of 8 bytes out of 24, so bytes 8 to 23 act as a guard area. What the first
    // 8 hold after the failure is left open.
    EXPECT_FALSE(TsReadSystemText(6, buffer, 8));
    for (size_t i = 8; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'z') << i;
    // 16 characters plus the terminator make 17, the smallest size that must succeed.
    unsigned long size = 17;  // exactly the text and its terminator
    EXPECT_TRUE(TsReadSystemText(6, buffer, size));
    EXPECT_STREQ(buffer, "0123456789abcdef");
}

TEST_F(SystemSettingsTest, FeatureFlagsAreSingleBits) {
    struct Case {
        unsigned long word1;
        unsigned long word2;
        BOOL userDataInBin;
        BOOL ccxV4;
    };
    // The flags are bit 0x8000 of the first word and bit 0x80000 of the second. The rows try each
    // bit alone, every bit except it, all bits, the neighbour on either side, and the two words
    // swapped.
    const std::vector<Case> cases = {
        {0x00008000ul, 0x00080000ul, 1, 1},
        {0xFFFF7FFFul, 0xFFF7FFFFul, 0, 0},
        {0xFFFFFFFFul, 0xFFFFFFFFul, 1, 1},
        {0x00004000ul, 0x00040000ul, 0, 0},
        {0x00010000ul, 0x00100000ul, 0, 0},
        // Each word feeds only its own flag.
        {0x00080000ul, 0x00008000ul, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word1 << " " << c.word2);
        ASSERT_TRUE(TsTestRegSetDword(kGuiKey, "FeatureSet1", c.word1));
        ASSERT_TRUE(TsTestRegSetDword(kGuiKey, "FeatureSet2", c.word2));
        CFeatureSet features;
        // Compared with exactly 1 or 0, so returning the masked word, such as 0x8000, would fail.
        EXPECT_EQ(features.IsUserDataInBinFolder(), c.userDataInBin);
        EXPECT_EQ(features.IsCcxV4FeaturesOn(), c.ccxV4);
    }
}

TEST_F(SystemSettingsTest, FeatureFlagsReadZeroWithoutTheirValues) {
    {
        CFeatureSet features;
        EXPECT_EQ(features.IsUserDataInBinFolder(), 0);
        EXPECT_EQ(features.IsCcxV4FeaturesOn(), 0);
    }
    // A text value where a word belongs counts as missing, and a present
    // word does not stand in for the absent one.
    ASSERT_TRUE(TsTestRegSetString(kGuiKey, "FeatureSet1", "32768"));
    ASSERT_TRUE(TsTestRegSetDword(kGuiKey, "FeatureSet2", 0xFFFFFFFFul));
    CFeatureSet features;
    // 32768 is 0x8000, the very bit this flag tests, so a reader that parsed the text as a number
    // would answer 1 here.
    EXPECT_EQ(features.IsUserDataInBinFolder(), 0);
    EXPECT_EQ(features.IsCcxV4FeaturesOn(), 1);
}

TEST_F(SystemSettingsTest, FeatureFlagsAreReadAnewByEachObject) {
    ASSERT_TRUE(TsTestRegSetDword(kGuiKey, "FeatureSet1", 0x8000ul));
    CFeatureSet before;
    ASSERT_TRUE(TsTestRegSetDword(kGuiKey, "FeatureSet1", 0ul));
    CFeatureSet after;
    // The first object keeps the word it read while the bit was set; the later change reaches only
    // the object created after it.
    EXPECT_EQ(before.IsUserDataInBinFolder(), 1);
    EXPECT_EQ(after.IsUserDataInBinFolder(), 0);
}

TEST_F(SystemSettingsTest, SystemIsOfTheNtFamily) {
    COsVersion version;
    EXPECT_EQ(version.IsNtPlatform(), TRUE);
    TsOsVersionInfo info;
    memset(&info, 0, sizeof info);
    // Has to follow the memset, which would wipe it; the version call fails while this member is
    // zero.
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(TsGetVersionEx(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(TS_VER_PLATFORM_NT));
    // Only a lower bound, since the real number depends on the machine running the test.
    EXPECT_GT(info.dwMajorVersion, 0u);
}

}  // namespace
