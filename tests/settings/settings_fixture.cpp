/*
 * Builds the installation that the settings tests run against: folders in the sandbox, registry
 * values that point to them, and store paths asked from a real settings object. SetUp() has to
 * come before Install(), which uses its paths and learns where the IT file lies; TearDown() uses
 * that path to clean up.
 */
#include "settings/settings_fixture.h"

#include <cstdio>
#include <sstream>

#include "pathsep.h"

void SettingsTest::SetUp() {
    SandboxTest::SetUp();
    m_strBin = Path("bin");
    m_strInstall = Path("install") + TS_PATH_SEP_STR;
    m_strMaster = m_strBin + TS_PATH_SEP_STR "Settings.ini";
    m_strUser = m_strBin + TS_PATH_SEP_STR "Settings" TS_PATH_SEP_STR "Settings.ini";
    TsTestMakeDirs(m_strBin);
    TsTestMakeDirs(m_strInstall);
}

void SettingsTest::TearDown() {
    // The path stays empty when Install() never got as far as setting it, and then there is
    // nothing to delete.
    if (!m_strIt.empty()) {
        std::remove(m_strIt.c_str());
        // Swaps the file name at the end of the path, which must be "ItSttngs.ini", for that of
        // the tool file beside it.
        std::string tool = m_strIt.substr(0, m_strIt.size() - std::string("ItSttngs.ini").size()) + "ITTool.ini";
        std::remove(tool.c_str());
    }
    SandboxTest::TearDown();
}

void SettingsTest::Install(bool userDataInBin, unsigned long featureSet2) {
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "BinDir", m_strBin));
    ASSERT_TRUE(TsTestRegSetString("Software\\Tolvar\\Wireless", "InstallDir", m_strInstall));
    ASSERT_TRUE(TsTestRegSetDword("SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", "FeatureSet1",
                                  userDataInBin ? 0x8000ul : 0ul));
    ASSERT_TRUE(TsTestRegSetDword("SOFTWARE\\TOLVAR\\Wireless\\GUIConfiguration", "FeatureSet2", featureSet2));
    // Created after the registry writes, so that the paths it reports reflect them.
    CTolvarSettings probe;
    TsStorePaths paths = PathsOf(probe);
    m_strIt = paths.it;
    // The common IT folder lies outside the sandbox on Windows: start clean.
    size_t sep = m_strIt.find_last_of(TS_PATH_SEP);
    if (sep != std::string::npos) TsTestMakeDirs(m_strIt.substr(0, sep));
    std::remove(m_strIt.c_str());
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
