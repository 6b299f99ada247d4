#include "settings/settings_fixture.h"

#include <cstdio>
#include <sstream>

#include "pathsep.h"

void SettingsTest::SetUp() {
    SandboxTest::SetUp();
    bin_ = Path("bin");
    install_ = Path("install") + TS_PATH_SEP_STR;
    master_ = bin_ + TS_PATH_SEP_STR "Settings.ini";
    user_ = bin_ + TS_PATH_SEP_STR "Settings" TS_PATH_SEP_STR "Settings.ini";
    TsTestMakeDirs(bin_);
    TsTestMakeDirs(install_);
}

void SettingsTest::TearDown() {
    if (!it_.empty()) {
        std::remove(it_.c_str());
        std::string tool = it_.substr(0, it_.size() - std::string("ItSttngs.ini").size()) + "ITTool.ini";
        std::remove(tool.c_str());
    }
    SandboxTest::TearDown();
}

void SettingsTest::Install(bool userDataInBin, unsigned long featureSet2) {
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", bin_));
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "InstallDir", install_));
    ASSERT_TRUE(TsTestRegSetDword("SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", "FeatureSet1",
                                  userDataInBin ? 0x8000ul : 0ul));
    ASSERT_TRUE(TsTestRegSetDword("SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", "FeatureSet2", featureSet2));
    CTolvarSettings probe;
    TsStorePaths paths = PathsOf(probe);
    it_ = paths.it;
    // The common IT folder lies outside the sandbox on Windows: start clean.
    size_t sep = it_.find_last_of(TS_PATH_SEP);
    if (sep != std::string::npos) TsTestMakeDirs(it_.substr(0, sep));
    std::remove(it_.c_str());
    std::string tool = paths.itTool;
    std::remove(tool.c_str());
}

TsStorePaths SettingsTest::PathsOf(const CTolvarSettings& s) const {
    TsStorePaths paths;
    TsGetStorePaths(s, &paths);
    return paths;
}

std::string SettingsTest::Ini(const std::string& lines) const {
    std::istringstream in(lines);
    std::string line, out;
    while (std::getline(in, line)) out += line + "\r\n";
    return out;
}
