// How the Windows backend replaces a store instead of rewriting it in place:
// the system's profile function edits a copy beside the store, which is
// flushed and renamed over it. The bytes must be those the function itself
// would have left in the store; a refused or failed write leaves the store
// byte-equal and no copy behind; a batch is one replace; the next writer
// removes the copies of killed writers and nothing else.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "atomic_file_win.h"
#include "files.h"
#include "profile.h"
#include "support/process.h"
#include "support/sandbox.h"

TS_CHILD(profile_win_idle) {
    (void)args;
    Sleep(120000);
    return 0;
}

TS_CHILD(profile_win_done) {
    (void)args;
    return 0;
}

namespace {

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// The file's identity: a rename over it gives the name a new file, an edit in
// place keeps it.
ULONGLONG FileIndex(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok ? (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

// This test program started again as a child; its process stays open in
// *info until Stop.
bool StartSelf(const char* child, PROCESS_INFORMATION* info) {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::string command = TsTestQuoteArgument(self) + " " + TsTestQuoteArgument(std::string("--ts-child=") + child);
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, info)) return false;
    CloseHandle(info->hThread);
    return true;
}

void Stop(PROCESS_INFORMATION* info) {
    void* process = info->hProcess;
    TsTestKillProcess(&process);
}

class ProfileWinTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        m_strFolder = Path("stores");
        ASSERT_TRUE(TsTestMakeDirs(m_strFolder));
        ASSERT_TRUE(TsTestMakeDirs(Path("reference")));
        m_strStore = m_strFolder + "\\store.ini";
    }

    void TearDown() override {
        // A read-only file would outlive the sandbox's removal.
        for (const std::string& name : TsTestFolderEntries(m_strFolder)) {
            SetFileAttributesA((m_strFolder + "\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        SandboxTest::TearDown();
    }

    // What the system's function alone makes of the same file: before, then
    // each write in turn, on a file of the reference folder.
    std::string Reference(const char* before, const std::vector<std::vector<std::string>>& writes) {
        const std::string path = Path("reference\\store.ini");
        DeleteFileA(path.c_str());
        if (before) {
            EXPECT_TRUE(TsTestWriteFile(path, before));
        }
        for (const auto& w : writes) {
            EXPECT_TRUE(WritePrivateProfileStringA(w[0].c_str(), w[1].c_str(), w[2].c_str(), path.c_str()));
        }
        WritePrivateProfileStringA(NULL, NULL, NULL, path.c_str());
        return TsTestReadFile(path);
    }

    std::vector<std::string> Entries() { return TsTestFolderEntries(m_strFolder); }

    std::string m_strFolder;
    std::string m_strStore;
};

struct ReplaceCase {
    const char* name;
    const char* before;  // the store's bytes; null: no store, "/": a folder there
    DWORD attributes;    // given to the store before the write (0: none)
    bool heldOpen;       // another program has the store open without sharing deletion
    DWORD error;         // 0: the write succeeds; else the error it fails with
};

TEST_F(ProfileWinTest, AWriteReplacesTheStoreWithTheBytesTheSystemWritesOrLeavesItAsItWas) {
    const char* kStore = "[S]\r\nk=old\r\n\r\n; note\r\n[T]\r\nx=1\r\n";
    const std::vector<ReplaceCase> cases = {
        {"store missing", nullptr, 0, false, 0},
        {"store present", kStore, 0, false, 0},
        {"hidden store stays hidden", kStore, FILE_ATTRIBUTE_HIDDEN, false, 0},
        {"read-only store", kStore, FILE_ATTRIBUTE_READONLY, false, ERROR_ACCESS_DENIED},
        {"folder in the store's place", "/", 0, false, ERROR_ACCESS_DENIED},
        {"store held open by another program", kStore, 0, true, ERROR_ACCESS_DENIED},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TsTestRemoveTree(m_strStore);
        if (c.before && std::string(c.before) == "/") {
            ASSERT_TRUE(TsTestMakeDirs(m_strStore));
        } else if (c.before) {
            ASSERT_TRUE(TsTestWriteFile(m_strStore, c.before));
        }
        if (c.attributes) {
            ASSERT_TRUE(SetFileAttributesA(m_strStore.c_str(), c.attributes));
        }
        const DWORD attributesBefore = Attributes(m_strStore);
        const std::string bytesBefore = TsTestReadFile(m_strStore);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.heldOpen) {
            holder = CreateFileA(m_strStore.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }

        SetLastError(0);
        const BOOL wrote = TsWritePrivateProfileString("S", "k", "new", m_strStore.c_str());
        const DWORD error = GetLastError();
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

        if (c.error == 0) {
            EXPECT_TRUE(wrote);
            EXPECT_EQ(TsTestReadFile(m_strStore), Reference(c.before, {{"S", "k", "new"}}));
            if (c.before) {
                EXPECT_EQ(Attributes(m_strStore), attributesBefore);
            }
        } else {
            EXPECT_FALSE(wrote);
            // Windows refuses a rename over an open file with either error.
            if (c.heldOpen) {
                EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) << error;
            } else {
                EXPECT_EQ(error, c.error);
            }
            EXPECT_EQ(TsTestReadFile(m_strStore), bytesBefore);
            EXPECT_EQ(Attributes(m_strStore), attributesBefore);
        }
        EXPECT_EQ(Entries(), std::vector<std::string>{"store.ini"}) << "a copy was left";
        SetFileAttributesA(m_strStore.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(ProfileWinTest, ABatchOfManyValuesIsOneReplaceAtCommit) {
    const char* kBefore = "[S]\r\nk0=old\r\n";
    ASSERT_TRUE(TsTestWriteFile(m_strStore, kBefore));
    const ULONGLONG identity = FileIndex(m_strStore);
    ASSERT_NE(identity, 0u);
    std::vector<std::vector<std::string>> writes;
    for (int i = 0; i < 60; ++i)
        writes.push_back({i % 2 ? "S" : "T", "k" + std::to_string(i), "v" + std::to_string(i)});
    const std::string expected = Reference(kBefore, writes);

    {
        CProfileBatch batch(m_strStore.c_str());
        for (const auto& w : writes) ASSERT_TRUE(batch.WriteString(w[0].c_str(), w[1].c_str(), w[2].c_str()));
        // Until Commit the store is the same file with the same bytes; the
        // batch reads its own writes from its one copy.
        EXPECT_EQ(TsTestReadFile(m_strStore), kBefore);
        EXPECT_EQ(FileIndex(m_strStore), identity);
        EXPECT_EQ(Entries().size(), 2u) << "one copy beside the store";
        char value[16];
        EXPECT_EQ(batch.GetString("S", "k59", "", value, sizeof value), 3u);
        EXPECT_STREQ(value, "v59");
        std::string pending;
        ASSERT_TRUE(batch.PendingBytes(&pending));
        EXPECT_EQ(pending, expected);

        EXPECT_TRUE(batch.Commit());
        EXPECT_EQ(TsTestReadFile(m_strStore), expected);
        EXPECT_NE(FileIndex(m_strStore), identity) << "the store was edited in place";
        EXPECT_EQ(Entries(), std::vector<std::string>{"store.ini"});
        EXPECT_TRUE(batch.Commit()) << "nothing left to write";
    }

    // Ended without Commit, or with a store that became read-only meanwhile:
    // the store stays as it was and the copy goes.
    const std::string committed = TsTestReadFile(m_strStore);
    {
        CProfileBatch batch(m_strStore.c_str());
        ASSERT_TRUE(batch.WriteString("S", "k0", "dropped"));
    }
    EXPECT_EQ(TsTestReadFile(m_strStore), committed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"store.ini"});
    {
        CProfileBatch batch(m_strStore.c_str());
        ASSERT_TRUE(batch.WriteString("S", "k0", "refused"));
        ASSERT_TRUE(SetFileAttributesA(m_strStore.c_str(), FILE_ATTRIBUTE_READONLY));
        SetLastError(0);
        EXPECT_FALSE(batch.Commit());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(TsTestReadFile(m_strStore), committed);
    EXPECT_EQ(Entries(), std::vector<std::string>{"store.ini"});
}

TEST_F(ProfileWinTest, ACopiedFileReplacesItsTargetInOneStep) {
    const std::string source = Path("reference\\master.ini");
    ASSERT_TRUE(TsTestWriteFile(source, "[S]\r\nk=master\r\n"));
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=user\r\n"));
    const ULONGLONG identity = FileIndex(m_strStore);
    EXPECT_TRUE(TsCopyFile(source.c_str(), m_strStore.c_str()));
    EXPECT_EQ(TsTestReadFile(m_strStore), "[S]\r\nk=master\r\n");
    EXPECT_NE(FileIndex(m_strStore), identity);
    EXPECT_EQ(Entries(), std::vector<std::string>{"store.ini"});

    // A read-only target, or a missing source: nothing changes.
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=user\r\n"));
    ASSERT_TRUE(SetFileAttributesA(m_strStore.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(TsCopyFile(source.c_str(), m_strStore.c_str()));
    ASSERT_TRUE(SetFileAttributesA(m_strStore.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(TsCopyFile(Path("reference\\none.ini").c_str(), m_strStore.c_str()));
    EXPECT_EQ(TsTestReadFile(m_strStore), "[S]\r\nk=user\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"store.ini"});
}

struct LeftoverCase {
    const char* name;
    const char* store;   // whose copy it is named as
    const char* maker;   // "ended", "gone" (no such process), "live", "self"
    const char* digits;  // the name's last part
    bool folder;
    bool old;  // last written twenty minutes ago, before its maker started
    bool removed;
};

TEST_F(ProfileWinTest, TheNextWriterRemovesOnlyTheCopiesOfEndedWriters) {
    PROCESS_INFORMATION ended = {}, live = {};
    ASSERT_TRUE(StartSelf("profile_win_done", &ended));
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(StartSelf("profile_win_idle", &live));

    const char* k16 = "0123456789abcdef";
    const std::vector<LeftoverCase> cases = {
        {"maker ended", "store.ini", "ended", k16, false, false, true},
        {"no such process", "store.ini", "gone", "FEDCBA9876543210", false, false, true},
        {"maker ended, read-only", "store.ini", "ended", "1111111111111111", false, false, true},
        {"maker running", "store.ini", "live", k16, false, false, false},
        {"id now of a process started after the copy", "store.ini", "live", "2222222222222222", false, true, true},
        {"this process's own", "store.ini", "self", k16, false, false, false},
        {"id of this process, copy older than it", "store.ini", "self", "4444444444444444", false, true, true},
        {"another store's", "other.ini", "ended", k16, false, false, false},
        {"a store whose name only begins alike", "store.ini.bak", "ended", k16, false, true, false},
        {"not a copy's name", "store.ini", "ended", "0123", false, true, false},
        {"a folder", "store.ini", "ended", "3333333333333333", true, true, false},
    };
    std::vector<std::string> kept;
    for (const LeftoverCase& c : cases) {
        const std::string maker = c.maker == std::string("ended")  ? std::to_string(ended.dwProcessId)
                                  : c.maker == std::string("gone") ? std::string("4294967292")
                                  : c.maker == std::string("live") ? std::to_string(live.dwProcessId)
                                                                   : std::to_string(GetCurrentProcessId());
        const std::string name = std::string(c.store) + ".tmp-" + maker + "-" + c.digits;
        const std::string path = m_strFolder + "\\" + name;
        if (c.folder) {
            ASSERT_TRUE(TsTestMakeDirs(path));
        } else {
            ASSERT_TRUE(TsTestWriteFile(path, "[S]\r\nk=left\r\n"));
        }
        if (c.old) {
            HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            ULARGE_INTEGER then;
            then.LowPart = now.dwLowDateTime;
            then.HighPart = now.dwHighDateTime;
            then.QuadPart -= 20ull * 60 * 10000000;
            FILETIME written = {then.LowPart, then.HighPart};
            EXPECT_TRUE(SetFileTime(file, NULL, NULL, &written));
            CloseHandle(file);
        }
        if (std::string(c.name).find("read-only") != std::string::npos) {
            ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        if (!c.removed) kept.push_back(name);
    }
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=old\r\n"));

    EXPECT_TRUE(TsWritePrivateProfileString("S", "k", "new", m_strStore.c_str()));
    kept.push_back("store.ini");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Entries(), kept);
    Stop(&live);
    CloseHandle(ended.hProcess);
}

TEST_F(ProfileWinTest, CopyNamesAreRecognisedExactly) {
    DWORD maker = 0;
    EXPECT_TRUE(TsIsStoreCopyName("Settings.ini.tmp-1234-0123456789abcdef", "Settings.ini", &maker));
    EXPECT_EQ(maker, 1234u);
    // Windows names compare without letter case.
    EXPECT_TRUE(TsIsStoreCopyName("SETTINGS.INI.TMP-8-0123456789ABCDEF", "Settings.ini", nullptr));
    for (const char* name : {"Settings.ini", "Settings.ini.tmp-", "Settings.ini.tmp-1234-0123456789abcde",
                             "Settings.ini.tmp-1234-0123456789abcdef0", "Settings.ini.tmp--0123456789abcdef",
                             "Settings.ini.tmp-12x4-0123456789abcdef", "Settings.ini.tmp-1234-0123456789abcdeg",
                             "Settings.ini.tmp-99999999999-0123456789abcdef", "Other.ini.tmp-1234-0123456789abcdef"}) {
        EXPECT_FALSE(TsIsStoreCopyName(name, "Settings.ini", nullptr)) << name;
    }
}

}  // namespace
