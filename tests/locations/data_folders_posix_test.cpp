/*
 * Checks which folders and files CDataFolders picks on POSIX inside the sandbox, and what it
 * leaves on disk when it records a user's folder. The tests first put registry values, environment
 * variables or an armed fault in place, then build the object and compare its paths with ones put
 * together from m_strRoot. The map entry is read back twice, through the registry helper and as a
 * raw file, so that its owner, mode and text can be checked.
 */
#include <ctype.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "folder_map_posix.h"
#include "identity.h"
#include "locations/data_folders.h"
#include "posix_root.h"
#include "support/sandbox.h"
#include "test_hooks.h"

namespace {

const char kMapKey[] = "Software\\Tolvar\\Wireless\\Folders\\";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

std::string SamName() {
    char buffer[512] = {0};
    DWORD size = sizeof buffer;
    if (!TsGetUserNameSam(buffer, &size)) return std::string();
    return buffer;
}

bool IsFolder(const std::string& path) {
    DWORD attributes = TsGetFileAttributes(path.c_str());
    return attributes != TS_INVALID_FILE_ATTRIBUTES && (attributes & TS_FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class DataFoldersPosixTest : public SandboxTest {
protected:
    std::string xdg() const { return m_strRoot + "/home/.config"; }
};

TEST_F(DataFoldersPosixTest, DefaultObjectPathsAndTheMapEntryFile) {
    // With BinDir readable, the shell fallback stays out of the way and the paths below come from
    // the current user's own folder.
    ASSERT_TRUE(TsTestRegSetString("SOFTWARE\\Tolvar\\Wireless", "BinDir", "/opt/tolvar/bin"));
    CDataFolders folders(nullptr, nullptr);
    std::string out;
    EXPECT_EQ(folders.GetUserSettingsFile(out), xdg() + "/Tolvar/Wireless/Settings/Settings.ini");
    EXPECT_EQ(folders.GetItSettingsFile(out), m_strRoot + "/machine/var/lib/Tolvar/Wireless/Settings/ItSttngs.ini");
    EXPECT_EQ(folders.GetItToolFile(out), m_strRoot + "/machine/var/lib/Tolvar/Wireless/Settings/ITTool.ini");
    EXPECT_TRUE(IsFolder(xdg() + "/Tolvar/Wireless"));
    // Nothing below the common application-data folder is made.
    EXPECT_FALSE(TsTestFileExists(m_strRoot + "/machine/var/lib/Tolvar"));

    const std::string sam = SamName();
    ASSERT_FALSE(sam.empty());
    EXPECT_EQ(TsTestRegGetString(kMapKey + sam, "Path"), xdg() + "/Tolvar/Wireless/");
    // The entry is a file of the user's own in the user's passwd home
    // (relocated into the sandbox); the hive is left alone.
    EXPECT_EQ(std::string::npos, Lower(TsTestReadFile(TsHivePath())).find("folders"));
    const std::string file = TsFolderMapEntryFile(sam.substr(sam.find('\\') + 1));
    ASSERT_EQ(0u, file.rfind(m_strRoot + "/machine/", 0)) << file;
    struct stat st;
    // lstat describes the entry itself, so a symbolic link would be judged by its own owner and
    // mode, not by those of its target.
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_EQ(geteuid(), st.st_uid);
    // 077 covers the group and other bits: mode 0600 passes, 0640 fails.
    EXPECT_EQ(0u, st.st_mode & 077);
    const std::string entry = TsTestReadFile(file);
    EXPECT_EQ(entry.compare(0, 8, "REGEDIT4"), 0);
    EXPECT_NE(Lower(entry).find(Lower("[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders\\" + sam + "]")),
              std::string::npos);
    EXPECT_NE(entry.find("\"Path\"=\"" + xdg() + "/Tolvar/Wireless/\""), std::string::npos);
}

TEST_F(DataFoldersPosixTest, InjectedMkdirFaultFallsBackToTheWindowsFolder) {
    ASSERT_TRUE(TsTestRegSetString("SOFTWARE\\Tolvar\\Wireless", "BinDir", "/opt/tolvar/bin"));
    // The configuration folder has to exist before the fault is armed, otherwise making it would
    // shift the count and the second mkdir would be another level.
    ASSERT_TRUE(TsTestMakeDirs(xdg()));
    // The whole-path attempt is the first mkdir, the "Tolvar" level the second.
    TsFaultArm(TS_FAULT_MKDIR, 2);
    CDataFolders folders(nullptr, nullptr);
    EXPECT_EQ(folders.GetUserDataFolder(), TsWindowsFolderPath() + "/System32");
    EXPECT_EQ(TsTestRegGetString(kMapKey + SamName(), "Path"), "");
}

TEST_F(DataFoldersPosixTest, MapEntryStandsWhenTheFallbackFails) {
    // No bin folder, so the fallback runs, but the shell has no folder.
    ASSERT_TRUE(TsTestWriteFile(m_strRoot + "/file", "x"));
    // The path runs through a regular file, so no folder can be made below it. The named user is
    // still answered from the map, while the current user depends on this folder.
    setenv("XDG_CONFIG_HOME", (m_strRoot + "/file/conf").c_str(), 1);
    ASSERT_TRUE(TsTestRegSetString(std::string(kMapKey) + "OFFICE\\alice", "Path", "/srv/alice/"));
    CDataFolders named("alice", "OFFICE");
    EXPECT_EQ(named.GetUserDataFolder(), "/srv/alice/");
    CDataFolders current(nullptr, nullptr);
    EXPECT_EQ(current.GetUserDataFolder(), "");
    // No folder, no store: not "/Settings/Settings.ini" at the top of the
    // file system.
    std::string out = "x";
    EXPECT_EQ(current.GetUserSettingsFile(out), "");
    EXPECT_EQ(current.GetUserSettingsFolder(out), "");
}

}  // namespace
