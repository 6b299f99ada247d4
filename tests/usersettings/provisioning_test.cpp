// Provisioning of the personal settings file from the master file.
#include <string.h>

#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "files.h"
#include "support/recorders.h"
#include "support/sandbox.h"
#include "test_hooks.h"

#if !defined(_WIN32)
#include <sys/xattr.h>
#endif

namespace {

const char kMissingText[] = "Settings file does not exist in Bin folder. Create settings file with default settings!";
const char kCorruptedText[] = "Settings file corrupted. Create settings file with default settings!";
const char kMasterText[] = "[KDA]\r\nHideTrayIcon=0\r\n";

// Redeclares inherited members as public, so the tests can read the stored paths, the trace handle
// and the trace-once flag straight from the object after a call.
class Provisioner : public CUserSettings {
public:
    Provisioner(DWORD handle, BOOL once) : CUserSettings(handle, once) {}
    using CUserSettings::CheckCreateSubFolder;
    using CUserSettings::FileExists;
    using CUserSettings::m_bTraceOnce;
    using CUserSettings::m_dwTraceHandle;
    using CUserSettings::m_szDestPath;
    using CUserSettings::m_szSourcePath;

    // SetPaths is given writable, NUL-terminated buffers, which is why both strings are first
    // copied into vectors. The buffers end with this call, so the tests that later read the path
    // members rely on the object holding its own text.
    void Use(const std::string& dest, const std::string& source) {
        std::vector<char> d(dest.begin(), dest.end()), s(source.begin(), source.end());
        d.push_back('\0');
        s.push_back('\0');
        SetPaths(d.data(), s.data());
    }
};

// Puts a separator before a part only when something is already in the result, so J({"a", "b"}) is
// a, separator, b, and leading empty parts add nothing.
std::string J(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : TS_PATH_SEP_STR) + part;
    return out;
}

bool Hidden(const std::string& path) { return (TsGetFileAttributes(path.c_str()) & TS_FILE_ATTRIBUTE_HIDDEN) != 0; }

// Of the paths set up here only the bin folder exists when a test starts. The master file, the
// profile tree and the personal file are just strings until the test creates them, which lets each
// case decide which step of provisioning finds something missing.
class ProvisioningTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        m_strBin = Path("bin");
        ASSERT_TRUE(TsTestMakeDirs(m_strBin));
        m_strMaster = J({m_strBin, "Settings.ini"});
        m_strProfile = J({m_strRoot, "profile", "Tolvar", "Wireless"});
        m_strFolder = J({m_strProfile, "Settings"});
        m_strDest = J({m_strFolder, "Settings.ini"});
    }

    // The checksum is stamped into the file after its text is written, by an object with handle 0
    // and trace-once off. The search for "Chksum=\r" catches a record whose value was left empty
    // before the line end.
    void WriteSoundMaster() {
        ASSERT_TRUE(TsTestWriteFile(m_strMaster, kMasterText));
        Provisioner stamper(0, FALSE);
        stamper.SetChecksum(m_strMaster.c_str());
        ASSERT_EQ(std::string::npos, TsTestReadFile(m_strMaster).find("Chksum=\r")) << "master not stamped";
    }

    // Whether this file system keeps DOS attributes (Linux: user extended
    // attributes); the hidden-bit assertions need it.
    bool HiddenSupported() {
#if defined(_WIN32)
        return true;
#else
        std::string probe = Path("xattr-probe");
        return TsTestWriteFile(probe, "p") && setxattr(probe.c_str(), "user.tolvar_probe", "1", 1, 0) == 0;
#endif
    }

    std::string m_strBin, m_strMaster, m_strProfile, m_strFolder, m_strDest;
};

// A report needs both a non-zero handle and the trace-once flag, and the first failure uses the
// flag up. With handle 7 and TRUE the first call reports and clears the flag and the second stays
// quiet, giving 1 in total; the other two cases give 0.
TEST_F(ProvisioningTest, MissingMasterIsReportedOncePerObject) {
    struct Case {
        const char* what;
        DWORD handle;
        BOOL once;
        size_t reports;
    };
    const std::vector<Case> cases = {
        {"handle and trace-once", 7, TRUE, 1},
        {"no handle", 0, TRUE, 0},
        {"trace-once off", 7, FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRecorder recorder;
        Provisioner user(c.handle, c.once);
        user.Use(m_strDest, m_strMaster);
        EXPECT_FALSE(user.CreateDefaultSettings());
        EXPECT_FALSE(user.m_bTraceOnce);
        EXPECT_FALSE(user.CreateDefaultSettings());
        std::vector<RecordedTrace> reports = recorder.Take();
        ASSERT_EQ(c.reports, reports.size());
        if (!reports.empty()) {
            EXPECT_EQ(c.handle, reports[0].handle);
            EXPECT_EQ(65u, reports[0].level);
            EXPECT_EQ(0x80046222u, reports[0].code);
            EXPECT_EQ(kMissingText, reports[0].text);
            EXPECT_EQ(0u, reports[0].arg1 | reports[0].arg2 | reports[0].arg3);
        }
        // The master is checked before any folder is made, so a failed run leaves nothing of the
        // profile tree behind.
        EXPECT_FALSE(TsTestFileExists(m_strProfile));
    }
}

TEST_F(ProvisioningTest, BadMasterIsReportedAndThePersonalFileKept) {
    struct Case {
        const char* what;
        bool folder;  // the master path names a folder
        const char* text;
    };
    // A folder at the master path counts as a missing file, not a corrupted one, hence the first
    // message for it.
    const std::vector<Case> cases = {
        {"master is a folder", true, kMissingText},
        {"master fails its checksum", false, kCorruptedText},
    };
    ASSERT_TRUE(TsTestMakeDirs(m_strFolder));
    ASSERT_TRUE(TsTestWriteFile(m_strDest, "personal"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case leaves a folder under the same name, which would stop the file from
        // being written.
        TsTestRemoveTree(m_strMaster);
        if (c.folder) {
            ASSERT_TRUE(TsTestMakeDirs(m_strMaster));
        } else {
            WriteSoundMaster();
            // A line added after stamping changes the content while the recorded checksum stays,
            // so the two no longer match.
            ASSERT_TRUE(TsTestWriteFile(m_strMaster, TsTestReadFile(m_strMaster) + "X=1\r\n"));
        }
        TraceRecorder recorder;
        Provisioner user(9, TRUE);
        user.Use(m_strDest, m_strMaster);
        EXPECT_FALSE(user.CreateDefaultSettings());
        EXPECT_FALSE(user.CreateDefaultSettings());
        std::vector<RecordedTrace> reports = recorder.Take();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(c.text, reports[0].text);
        EXPECT_EQ("personal", TsTestReadFile(m_strDest));
    }
}

TEST_F(ProvisioningTest, DeepPersonalFolderIsCreatedHiddenAndFilled) {
    WriteSoundMaster();
    const std::string master = TsTestReadFile(m_strMaster);
    TraceRecorder recorder;
    Provisioner user(7, TRUE);
    user.Use(m_strDest, m_strMaster);
    EXPECT_FALSE(user.SettingsExist());
    ASSERT_TRUE(user.CreateDefaultSettings());
    EXPECT_EQ(master, TsTestReadFile(m_strDest));
    EXPECT_TRUE(user.SettingsExist());
    // Success leaves the one report unspent, so a later failure of this object could still be
    // traced.
    EXPECT_TRUE(user.m_bTraceOnce);
    EXPECT_TRUE(recorder.Take().empty());

    // Everything above holds without attributes and has been checked by now; the skip also leaves
    // out the second provisioning below.
    if (!HiddenSupported()) GTEST_SKIP() << "no DOS attributes on this file system";
    // The hidden bit belongs to the folder that directly holds the file, not to the file or the
    // parent levels created on the way.
    EXPECT_TRUE(Hidden(m_strFolder));
    EXPECT_FALSE(Hidden(m_strDest));
    EXPECT_FALSE(Hidden(m_strProfile));
    EXPECT_FALSE(Hidden(J({m_strRoot, "profile"})));

    // Again: the existing personal file is replaced, the folder stays hidden
    // and keeps every other attribute.
    const DWORD attributes = TsGetFileAttributes(m_strFolder.c_str());
    ASSERT_TRUE(TsTestWriteFile(m_strDest, "edited by the user"));
    ASSERT_TRUE(user.CreateDefaultSettings());
    EXPECT_EQ(master, TsTestReadFile(m_strDest));
    EXPECT_EQ(attributes, TsGetFileAttributes(m_strFolder.c_str()));
    EXPECT_FALSE(Hidden(m_strDest));
}

TEST_F(ProvisioningTest, FolderOrCopyFailureGivesFalseWithoutReport) {
    WriteSoundMaster();
    struct Case {
        const char* what;
        std::string dest;
        int fault;  // TsFaultPoint to arm, -1 none
        int nth;    // which call of that kind fails
    };
    const std::string blocker = Path("blocker");
    ASSERT_TRUE(TsTestWriteFile(blocker, "a file"));
    // The first name has no folder part to create; the second would need a folder inside a regular
    // file.
    std::vector<Case> cases = {
        {"no separator", "Settings.ini", -1, 0},
        {"parent is a file", J({blocker, "Settings", "Settings.ini"}), -1, 0},
    };
#if !defined(_WIN32)
    // The one-step creation of the whole path fails by itself (its parents
    // are missing); the second mkdir is the first level to be made.
    cases.push_back({"mkdir fails", m_strDest, TS_FAULT_MKDIR, 2});
    // The destination lies in the existing bin folder, so no folder step stands in the way and the
    // first copy is the call that fails.
    cases.push_back({"copy fails", J({m_strBin, "copy.ini"}), TS_FAULT_COPY, 1});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the fault armed by the preceding case, so each case meets only its own.
        TsFaultReset();
        if (c.fault >= 0) TsFaultArm(static_cast<TsFaultPoint>(c.fault), c.nth);
        TraceRecorder recorder;
        Provisioner user(7, TRUE);
        user.Use(c.dest, m_strMaster);
        EXPECT_FALSE(user.CreateDefaultSettings());
        EXPECT_TRUE(user.m_bTraceOnce);
        EXPECT_TRUE(recorder.Take().empty());
        EXPECT_FALSE(user.SettingsExist());
    }
    EXPECT_FALSE(TsTestFileExists(m_strProfile));
    EXPECT_EQ("a file", TsTestReadFile(blocker));
}

TEST_F(ProvisioningTest, SettingsExistNeedsAFile) {
    ASSERT_TRUE(TsTestMakeDirs(m_strFolder));
    struct Case {
        const char* what;
        std::string dest;
        BOOL exists;
    };
    ASSERT_TRUE(TsTestWriteFile(m_strDest, "x"));
    // The trailing separator makes the path name the folder itself, which is there but is no file.
    const std::vector<Case> cases = {
        {"file", m_strDest, TRUE},
        {"folder", m_strFolder, FALSE},
        {"missing", J({m_strFolder, "none.ini"}), FALSE},
        {"trailing separator", m_strFolder + TS_PATH_SEP_STR, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Provisioner user(0, FALSE);
        user.Use(c.dest, m_strMaster);
        EXPECT_EQ(c.exists, user.SettingsExist());
    }
}

TEST_F(ProvisioningTest, CopiesCarryAllFourFields) {
    Provisioner a(5, TRUE);
    a.Use(m_strDest, m_strMaster);
    Provisioner b(0, FALSE);
    // b starts with handle 0, the flag off and empty paths, so a field missed by the assignment
    // would show up below.
    b = a;
    Provisioner c(a);  // through the copy constructor of CUserSettings
    for (const Provisioner* p : {static_cast<const Provisioner*>(&b), static_cast<const Provisioner*>(&c)}) {
        EXPECT_STREQ(m_strDest.c_str(), p->m_szDestPath);
        EXPECT_STREQ(m_strMaster.c_str(), p->m_szSourcePath);
        EXPECT_EQ(5u, p->m_dwTraceHandle);
        EXPECT_TRUE(p->m_bTraceOnce);
    }
    Provisioner fresh(3, FALSE);
    EXPECT_STREQ("", fresh.m_szDestPath);
    EXPECT_STREQ("", fresh.m_szSourcePath);
}

// A path too long for the member is dropped whole, since a shortened one would name a different
// file. The other path is still stored, so the two are taken independently.
TEST_F(ProvisioningTest, OverlongPathIsNotCut) {
    Provisioner user(0, FALSE);
    user.Use(std::string(300, 'd'), m_strMaster);
    EXPECT_STREQ("", user.m_szDestPath);
    EXPECT_STREQ(m_strMaster.c_str(), user.m_szSourcePath);
}

}  // namespace
