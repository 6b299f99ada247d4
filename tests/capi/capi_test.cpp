// The C interface driven by a consumer written in C, on a sandbox
// installation, and what it leaves in the store.
#include <gtest/gtest.h>

#include <string>

#include "capi/consumer.h"
#include "capi/describe.h"
#include "pathsep.h"
#include "support/sandbox.h"
#include "support/session_bus.h"

namespace {
// Each test passes a report buffer to a run written in C and requires 0 back, printing the report,
// which names the failed step, when it gets 1. SetUp must finish before a run opens the settings,
// because it puts the folders, the registry values and the session bus in place for the run to
// use. Two tests then read the user's Settings.ini directly, so they check what lies on disk as
// well as what the interface answers.
class CInterfaceTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ASSERT_TRUE(m_stBus.Start(m_strRoot)) << "cannot start a session bus";
        const std::string bin = Path("bin");
        ASSERT_TRUE(TsTestMakeDirs(bin));
        ASSERT_TRUE(TsTestMakeDirs(Path("install")));
        ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", bin));
        ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "InstallDir", Path("install") + TS_PATH_SEP_STR));
        // Per-user data in the bin folder, so every store lies in the sandbox.
        ASSERT_TRUE(TsTestRegSetDword("SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", "FeatureSet1", 0x8000ul));
        m_strUser = bin + TS_PATH_SEP_STR "Settings" TS_PATH_SEP_STR "Settings.ini";
    }
    std::string m_strUser;
    SessionBus m_stBus;
};

TEST_F(CInterfaceTest, AConsumerWrittenInCReadsAndWritesEveryKind) {
    char report[256];
    ASSERT_EQ(0, TsCConsumerRun(report, sizeof report)) << report;
    const std::string file = TsTestReadFile(m_strUser);
    // The stored forms differ from what was passed in: the flag was written as 5 and lies here as
    // 1, and the bytes 00 ab 10 become lower-case hex digits.
    for (const char* line :
         {"HideTrayIcon=1\r\n", "Interval=30000\r\n", "ImportPath=C:\\Import\r\n", "SelectedAdapter=00ab10\r\n"}) {
        EXPECT_NE(std::string::npos, file.find(line)) << line << " in\n" << file;
    }
}
TEST_F(CInterfaceTest, AConsumerWrittenInCDescribesFindsResetsAndNamesResults) {
    char report[256];
    ASSERT_EQ(0, TsCDescribeRun(report, sizeof report)) << report;
}
TEST_F(CInterfaceTest, AConsumerWrittenInCDumpsAndLoadsAStoreByteForByte) {
    char report[512];
    ASSERT_EQ(0, TsCDumpLoadRun(report, sizeof report, m_strUser.c_str())) << report;
    EXPECT_NE(std::string::npos, TsTestReadFile(m_strUser).find("ImportPath=\"\t padded \t\"\r\n"));
}
TEST_F(CInterfaceTest, AConsumerWrittenInCWatchesThroughItsOwnLoop) {
    char report[256];
    ASSERT_EQ(0, TsCWatchRun(report, sizeof report)) << report;
}
}  // namespace
