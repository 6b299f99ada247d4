// The IT-policy fill and the master rebuild write all their rows as one
// atomic replace; the file they leave is the one the row-by-row writes (what
// Windows does) leave, byte for byte, and a failed replace leaves the old one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "profile.h"
#include "settings/settings_fixture.h"
#include "test_hooks.h"

namespace {

struct Fixture {
    const char* name;
    bool exists;
    std::string bytes;
};

class BatchedDefaultsTest : public SettingsTest {
protected:
    void TearDown() override {
        TsProfileBatchTestRowByRow(false);
        TsFaultReset();
        SettingsTest::TearDown();
    }

    // The file a fill or rebuild leaves from the fixture, batched or row by row.
    std::string Run(const Fixture& f, const std::string& path, bool rowByRow, BOOL (*op)(CTolvarSettings&)) {
        std::remove(path.c_str());
        if (f.exists) {
            EXPECT_TRUE(TsTestWriteFile(path, f.bytes));
        }
        TsProfileBatchTestRowByRow(rowByRow);
        CTolvarSettings s;
        op(s);
        TsProfileBatchTestRowByRow(false);
        return TsTestReadFile(path);
    }

    // The file the batched run leaves, which must be the one the row-by-row
    // run leaves, made in one replace at most: a second rename would fail.
    std::string RunBatchedAsRows(const Fixture& f, const std::string& path, BOOL (*op)(CTolvarSettings&)) {
        const std::string rows = Run(f, path, true, op);
        TsFaultArm(TS_FAULT_RENAME, 2);
        const std::string batched = Run(f, path, false, op);
        EXPECT_EQ(TsFaultInjectedCount(), 0);
        TsFaultReset();
        EXPECT_EQ(batched, rows);
        return batched;
    }

    std::vector<Fixture> ItFixtures() const {
        const std::string long259(259, '7');
        return {
            {"missing", false, ""},
            {"empty", true, ""},
            {"present, empty, case-different and 259-character values", true,
             Ini("; policy\n[it_settings]\nDISABLEALLUI=1\nDisableRfControl=\nxpincontrol=0\n\n[CHICKEN_BITS]\n"
                 "Prelogon=" +
                 long259 + "\nVOIP=0\nCCXv4FeaturesEnabled=0\nUserXpEnable=" + std::string(300, '1') + "\nOther=keep")},
            {"only some sections, LF lines, no line end at the end", true,
             "[CHICKEN_BITS]\nSecurityLevel=2\n; tail\n\n[Zed]\nz=1"},
            {"UTF-16LE", true, TsTestUtf16("[IT_SETTINGS]\r\nDisableAllUI=1\r\n")},
        };
    }
};

BOOL Fill(CTolvarSettings& s) { return TolvarSettingsTestAccess::CreateDefaultItSettings(s); }
BOOL Rebuild(CTolvarSettings& s) { return TolvarSettingsTestAccess::CreateDefaultSettings(s); }

TEST_F(BatchedDefaultsTest, ItFillLeavesTheRowByRowFileInOneReplace) {
    for (unsigned long featureSet2 : {0x00080000ul, 0ul}) {
        Install(true, featureSet2);
        for (const Fixture& f : ItFixtures()) {
            SCOPED_TRACE(std::string(f.name) + (featureSet2 ? ", CCX on" : ", CCX off"));
            const std::string batched = RunBatchedAsRows(f, m_strIt, Fill);
            EXPECT_NE(batched, f.bytes) << "the fixture needs filling";
        }
    }
}

TEST_F(BatchedDefaultsTest, MasterRebuildLeavesTheRowByRowFileInOneReplace) {
    const std::vector<Fixture> fixtures = {
        {"missing", false, ""},
        {"corrupted, with other keys and other letter case", true,
         Ini("[kda]\nhidetrayicon=1\nExportPath=D:\\\nUnknown=x\n[ChkSum]\nChksum=5\n[Mine]\nm=1")},
        {"UTF-16LE", true, TsTestUtf16("[KDA]\r\nHideAlerts=1\r\n")},
    };
    Install();
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string batched = RunBatchedAsRows(f, m_strMaster, Rebuild);
        const bool utf16 = f.bytes.compare(0, 2, "\xFF\xFE") == 0;
        EXPECT_NE(batched.find(utf16 ? TsTestUtf16("Chksum=").substr(2) : "Chksum="), std::string::npos);
        UserSettingsPeek peek{CUserSettings()};
        EXPECT_EQ(peek.Corrupted(m_strMaster), 0u) << "the stamp covers the whole file";
    }
}

// Whichever step fails, the store is the old one or the new one, never a mix.
TEST_F(BatchedDefaultsTest, AFailedReplaceLeavesTheOldFile) {
    Install();
    const Fixture f = ItFixtures()[2];
    for (TsFaultPoint point : {TS_FAULT_WRITE, TS_FAULT_FSYNC, TS_FAULT_RENAME}) {
        SCOPED_TRACE(point);
        TsFaultArm(point, 1);
        EXPECT_EQ(Run(f, m_strIt, false, Fill), f.bytes);
        TsFaultReset();
        TsFaultArm(point, 1);
        EXPECT_EQ(Run({"missing", false, ""}, m_strMaster, false, Rebuild), "");
        EXPECT_FALSE(TsTestFileExists(m_strMaster));
        TsFaultReset();
    }
    // The rebuild answers the failure: no checksum was written anywhere.
    TsFaultArm(TS_FAULT_RENAME, 1);
    CTolvarSettings s;
    EXPECT_FALSE(TolvarSettingsTestAccess::CreateDefaultSettings(s));
}

}  // namespace
