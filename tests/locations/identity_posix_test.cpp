/*
 * Checks the folder, user name, token and version calls against values worked out separately from
 * the environment, the passwd entry, gethostname and uname. Folder questions go through one helper
 * that turns a failed call into the text "(failed)", so a single comparison covers success and
 * failure. Environment variables belong to the whole process, so the folder tests set or clear
 * XDG_CONFIG_HOME before they ask.
 */
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "identity.h"
#include "support/sandbox.h"
#include "test_hooks.h"

namespace {

class IdentityPosixTest : public SandboxTest {};

// The call is given no buffer size, so 260 bytes is a fixed agreement with it; the too-long case
// in FolderFailures is built on the same number.
std::string Folder(int csidl) {
    char buffer[260];
    memset(buffer, 0, sizeof buffer);
    if (!TsGetFolderPath(csidl, nullptr, buffer)) return "(failed)";
    return buffer;
}

// Gives 0 when stat fails, so a missing folder cannot pass for one with mode 0700. The mask drops
// the file type: a directory's 040700 becomes 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST_F(IdentityPosixTest, UserFolderFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* name;
        // Tells an unset variable from an empty one, since xdg is "" in both cases.
        bool set;
        std::string xdg;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"absolute XDG_CONFIG_HOME", true, m_strRoot + "/xdg", m_strRoot + "/xdg"},
        {"trailing slashes dropped", true, m_strRoot + "/xdg//", m_strRoot + "/xdg"},
        {"relative XDG_CONFIG_HOME is ignored", true, "rel/conf", m_strRoot + "/home/.config"},
        {"empty XDG_CONFIG_HOME is ignored", true, "", m_strRoot + "/home/.config"},
        {"unset", false, "", m_strRoot + "/home/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            setenv("XDG_CONFIG_HOME", c.xdg.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(Folder(TS_CSIDL_APPDATA | TS_CSIDL_FLAG_CREATE), c.expected);
    }
    // A relative value taken as it stands would have created "rel" under the working directory.
    EXPECT_FALSE(TsTestFileExists("rel"));
}

TEST_F(IdentityPosixTest, UserFolderWithoutHomeUsesThePasswdEntry) {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    struct passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    std::string expected = std::string(entry->pw_dir);
    // Adds a slash only where none ends the path, so a home of "/" gives "/.config" and not
    // "//.config".
    if (expected.empty() || expected.back() != '/') expected += '/';
    expected += ".config";
    struct stat st;
    // Never created here: that folder lies outside the sandbox.
    if (stat(expected.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        EXPECT_EQ(Folder(TS_CSIDL_APPDATA), expected);
    } else {
        EXPECT_EQ(Folder(TS_CSIDL_APPDATA), "(failed)");
    }
}

TEST_F(IdentityPosixTest, CreateFlagMakesFoldersWithTheirModes) {
    // A fixed mask keeps the mode checks meaningful. Under 022 a folder made with 0777 shows as
    // 0755 and fails the check, while under an inherited 077 it would show as 0700 and pass.
    const mode_t oldMask = umask(022);
    setenv("XDG_CONFIG_HOME", (m_strRoot + "/deep/er/conf").c_str(), 1);
    EXPECT_EQ(Folder(TS_CSIDL_APPDATA), "(failed)");  // missing, and not created without the flag
    EXPECT_EQ(Folder(TS_CSIDL_APPDATA | TS_CSIDL_FLAG_CREATE), m_strRoot + "/deep/er/conf");
    EXPECT_EQ(ModeOf(m_strRoot + "/deep/er/conf"), 0700u);
    // Parents made on the way must be as private as the folder asked for.
    EXPECT_EQ(ModeOf(m_strRoot + "/deep"), 0700u);

    // The common folder is the system's: an empty machine root gets none,
    // flag or not, and stays empty.
    const std::string common = m_strRoot + "/machine/var/lib";
    EXPECT_EQ(Folder(TS_CSIDL_COMMON_APPDATA), "(failed)");
    EXPECT_EQ(Folder(TS_CSIDL_COMMON_APPDATA | TS_CSIDL_FLAG_CREATE), "(failed)");
    EXPECT_FALSE(TsTestFileExists(m_strRoot + "/machine/var"));
    ASSERT_TRUE(TsTestMakeDirs(common));
    // The same call now succeeds, so the failures above came from the absent folder and not from
    // the identifier or the flag.
    EXPECT_EQ(Folder(TS_CSIDL_COMMON_APPDATA | TS_CSIDL_FLAG_CREATE), common);
    umask(oldMask);
}

TEST_F(IdentityPosixTest, FolderFailures) {
    ASSERT_TRUE(TsTestWriteFile(m_strRoot + "/plainfile", "x"));
    struct Case {
        const char* name;
        std::string xdg;
    };
    std::string tooLong = m_strRoot + "/";
    // Pads the path to exactly 260 characters, which with the terminator is one byte too many. If
    // the root and its slash take 21, 239 letters are added.
    tooLong += std::string(260 - tooLong.size(), 'l');
    const std::vector<Case> cases = {
        {"parent is a file", m_strRoot + "/plainfile/conf"},
        {"the folder is a file", m_strRoot + "/plainfile"},
        {"does not fit 260 bytes", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("XDG_CONFIG_HOME", c.xdg.c_str(), 1);
        EXPECT_EQ(Folder(TS_CSIDL_APPDATA | TS_CSIDL_FLAG_CREATE), "(failed)");
    }
    EXPECT_FALSE(TsTestFileExists(tooLong));
    // A fresh name, because mkdir is only needed, and the fault only met, when the folder is
    // missing.
    setenv("XDG_CONFIG_HOME", (m_strRoot + "/faulted").c_str(), 1);
    TsFaultArm(TS_FAULT_MKDIR, 1);
    EXPECT_EQ(Folder(TS_CSIDL_APPDATA | TS_CSIDL_FLAG_CREATE), "(failed)");
    EXPECT_FALSE(TsTestFileExists(m_strRoot + "/faulted"));
    EXPECT_EQ(Folder(0x0005), "(failed)");  // a folder this system does not know
}

TEST_F(IdentityPosixTest, UserNameIsShortHostAndUser) {
    char host[256] = {0};
    // One byte is held back because gethostname may leave a cut name unterminated; the zeroed last
    // byte then ends it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    if (char* dot = strchr(host, '.')) *dot = '\0';
    struct passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    const std::string expected = std::string(host) + "\\" + entry->pw_name;

    DWORD size = 0;
    // A null buffer asks for the size needed, terminator included: "box\ann" has 7 characters and
    // gives 8.
    EXPECT_FALSE(TsGetUserNameSam(nullptr, &size));
    EXPECT_EQ(size, expected.size() + 1);
    char buffer[512];
    memset(buffer, 'x', sizeof buffer);
    // Room for the text but not its terminator, the largest size that must still fail. The buffer
    // has to stay untouched.
    size = static_cast<DWORD>(expected.size());
    EXPECT_FALSE(TsGetUserNameSam(buffer, &size));
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(buffer[0], 'x');
    // The failed call left the needed size in size, so the retry can pass it on unchanged. On
    // success it becomes the length without the terminator.
    ASSERT_TRUE(TsGetUserNameSam(buffer, &size));
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(size, expected.size());
}

TEST_F(IdentityPosixTest, TokensAndVersion) {
    EXPECT_EQ(TsOpenThreadToken(), nullptr);
    TsToken token = TsOpenProcessToken();
    EXPECT_NE(token, nullptr);
    TsCloseToken(token);
    TsCloseToken(nullptr);

    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    TsOsVersionInfo info;
    memset(&info, 0, sizeof info);
    EXPECT_FALSE(TsGetVersionEx(&info));  // the size member must be set
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(TsGetVersionEx(&info));
    EXPECT_EQ(info.dwPlatformId, 2u);
    // atoi stops at the first character that is not a digit, so a release of "6.8.0" gives 6.
    EXPECT_EQ(info.dwMajorVersion, static_cast<DWORD>(atoi(names.release)));
    // 0xE4 starts a three-byte sequence in UTF-8, yet the answer must still be no.
    EXPECT_FALSE(TsIsLeadByte(0xE4));
}

}  // namespace
