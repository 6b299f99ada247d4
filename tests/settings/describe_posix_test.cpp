// Files a caller hands the describing interface that are no plain files: a
// FIFO or a device is refused at once, before any lock, and nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "TolvarDescribe.h"
#include "settings/settings_fixture.h"

class DescribePosixTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Install();
    }
};

TEST_F(DescribePosixTest, ALoadOfAFifoOrADeviceIsRefusedAtOnce) {
    const std::string fifo = Path("load.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CTolvarSettings s;
    for (const std::string& file : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(file);
        TOLVAR_STORE_VALUE values[4];
        TOLVAR_DWORD count = 0;
        char problems[512] = "";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TolvarLoadFile(s, file.c_str(), values, 4, &count, problems, sizeof problems), ERROR_READ_FAULT);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_NE(std::string(problems).find("not a plain file"), std::string::npos) << problems;
        char buffer[16];
        EXPECT_EQ(TolvarReadFile(file.c_str(), buffer, sizeof buffer, nullptr, nullptr, 0), ERROR_READ_FAULT);
    }
    EXPECT_FALSE(TsTestFileExists(m_strUser));
}
