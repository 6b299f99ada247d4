// Crash safety of the POSIX profile writes: readers in other processes never
// see a torn store, a killed writer leaves a whole file, a failed write leaves
// the old file and no temporary file.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "profile.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "test_hooks.h"

namespace {

namespace fs = std::filesystem;

// Two store versions of different sizes, so a mix of the two or a cut-off
// version shows.
const size_t kSizeA = 300000;
const size_t kSizeB = 200000;

std::string ValueA() { return std::string(kSizeA, 'A'); }
std::string ValueB() { return std::string(kSizeB, 'B'); }
std::string StoreWith(const std::string& value) { return "[Big]\r\nData=" + value + "\r\n[Tail]\r\nEnd=1\r\n"; }

// Rewrites the store alternately with both versions until the stop file
// appears (or a generous bound is reached). Exit 0 when every write worked.
TS_CHILD(profile_rewriter) {
    if (args.size() != 2) return 2;
    const std::string& store = args[0];
    const std::string& stop = args[1];
    const std::string a = ValueA(), b = ValueB();
    for (int i = 0; i < 200000 && access(stop.c_str(), F_OK) != 0; ++i) {
        if (!TsWritePrivateProfileString("Big", "Data", (i % 2) ? b.c_str() : a.c_str(), store.c_str())) return 1;
    }
    return 0;
}

class ProfilePosixTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        m_strFolder = Path("stores");
        ASSERT_TRUE(TsTestMakeDirs(m_strFolder));
        m_strStore = m_strFolder + "/store.ini";
    }

    // Names in the store's folder other than the store itself.
    std::vector<std::string> Strays() const {
        std::vector<std::string> names;
        for (const std::string& name : TsTestFolderEntries(m_strFolder)) {
            if (name != "store.ini" && name != "stop") names.push_back(name);
        }
        return names;
    }

    static bool IsWhole(const std::string& bytes) {
        return bytes == StoreWith(ValueA()) || bytes == StoreWith(ValueB());
    }

    std::string m_strFolder;
    std::string m_strStore;
};

TEST_F(ProfilePosixTest, ReadersInAnotherProcessSeeOnlyWholeVersions) {
    ASSERT_TRUE(TsTestWriteFile(m_strStore, StoreWith(ValueA())));
    const std::string stop = m_strFolder + "/stop";
    ChildProcess writer = ChildProcess::Start("profile_rewriter", {m_strStore, stop});
    ASSERT_TRUE(writer.Started());

    std::vector<char> buffer(kSizeA + 16);
    bool seenA = false, seenB = false;
    int reads = 0, torn = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((reads < 300 || !(seenA && seenB)) && std::chrono::steady_clock::now() < deadline) {
        DWORD n = TsGetPrivateProfileString("Big", "Data", "", buffer.data(), static_cast<DWORD>(buffer.size()),
                                            m_strStore.c_str());
        std::string got(buffer.data(), n);
        if (got == ValueA()) {
            seenA = true;
        } else if (got == ValueB()) {
            seenB = true;
        } else {
            ++torn;
        }
        if (!IsWhole(TsTestReadFile(m_strStore))) ++torn;
        ++reads;
    }
    ASSERT_TRUE(TsTestWriteFile(stop, ""));
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_TRUE(seenA && seenB) << "the reads never overlapped the writes";
    EXPECT_TRUE(Strays().empty());
}

TEST_F(ProfilePosixTest, KilledWriterLeavesAWholeStore) {
    ASSERT_TRUE(TsTestWriteFile(m_strStore, StoreWith(ValueA())));
    const std::string stop = m_strFolder + "/stop";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ChildProcess writer = ChildProcess::Start("profile_rewriter", {m_strStore, stop});
        ASSERT_TRUE(writer.Started());
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
        writer.Kill();
        EXPECT_TRUE(IsWhole(TsTestReadFile(m_strStore)));
    }
}

struct FaultCase {
    const char* name;
    TsFaultPoint point;
    int error;  // what the failing call answers
};

// Every failure before the rename leaves the old file (or none) and no
// temporary file, and the write answers FALSE with the system's reason in
// errno. A failed fsync of the folder after the rename leaves the new file in
// place, but it is not known to be on disk, so that write fails as well.
TEST_F(ProfilePosixTest, FailedWriteLeavesTheOldFileAndNoTemporaryFileAndSaysWhy) {
    const std::vector<FaultCase> cases = {
        {"write ENOSPC", TS_FAULT_WRITE, ENOSPC},
        {"write EIO", TS_FAULT_WRITE, EIO},
        {"fsync EIO", TS_FAULT_FSYNC, EIO},
        {"fsync ENOSPC", TS_FAULT_FSYNC, ENOSPC},
        {"rename EROFS", TS_FAULT_RENAME, EROFS},
        {"rename EACCES", TS_FAULT_RENAME, EACCES},
        {"folder fsync EIO", TS_FAULT_FOLDER_SYNC, EIO},
    };
    const std::string before = "; keep\r\n[S]\r\nk=old\r\n";
    const std::string after = "; keep\r\n[S]\r\nk=new\r\n";
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool landed = c.point == TS_FAULT_FOLDER_SYNC;
        ASSERT_TRUE(TsTestWriteFile(m_strStore, before));
        TsFaultArm(c.point, 1, c.error);
        errno = 0;
        EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "new", m_strStore.c_str()));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(TsFaultInjectedCount(), 1);
        EXPECT_EQ(TsTestReadFile(m_strStore), landed ? after : before);
        EXPECT_TRUE(Strays().empty());

        // A store that did not exist yet stays missing.
        TsTestRemoveTree(m_strStore);
        TsFaultReset();
        TsFaultArm(c.point, 1, c.error);
        errno = 0;
        EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "new", m_strStore.c_str()));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(TsTestFileExists(m_strStore), landed);
        EXPECT_TRUE(Strays().empty());
        TsFaultReset();
    }
}

// Opens descriptors until none is left, then writes: the temporary file
// cannot be made, and the write says so with EMFILE.
TS_CHILD(profile_write_without_descriptors) {
    if (args.size() != 1) return 2;
    std::vector<int> taken;
    for (int fd; taken.size() < 1000000 && (fd = dup(0)) >= 0;) taken.push_back(fd);
    int result = errno == EMFILE ? 0 : 3;
    errno = 0;
    if (result == 0 && TsWritePrivateProfileString("S", "k", "new", args[0].c_str())) result = 4;
    if (result == 0 && errno != EMFILE) result = 5;
    // Given back, so the exit (and a leak checker's look at /proc) works.
    for (int fd : taken) close(fd);
    return result;
}

TEST_F(ProfilePosixTest, AProcessOutOfDescriptorsFailsTheWriteWithEmfile) {
    const std::string before = "[S]\r\nk=old\r\n";
    ASSERT_TRUE(TsTestWriteFile(m_strStore, before));
    ChildProcess child = ChildProcess::Start("profile_write_without_descriptors", {m_strStore});
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(TsTestReadFile(m_strStore), before);
    EXPECT_TRUE(Strays().empty());
}

// Past the process's file size limit a write raises SIGXFSZ, which ends a
// process by default: the write fails with EFBIG instead, the process lives
// on, and the signal is not left pending to end it later.
TS_CHILD(profile_write_past_the_size_limit) {
    if (args.size() != 1) return 2;
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const std::string big(20000, 'x');
    errno = 0;
    if (TsWritePrivateProfileString("S", "big", big.c_str(), args[0].c_str())) return 4;
    if (errno != EFBIG) return 5;
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGXFSZ) == 1) return 6;
    // Small writes still work.
    return TsWritePrivateProfileString("S", "k", "new", args[0].c_str()) ? 0 : 7;
}

TEST_F(ProfilePosixTest, AWritePastTheFileSizeLimitFailsWithoutEndingTheProcess) {
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=old\r\n"));
    ChildProcess child = ChildProcess::Start("profile_write_past_the_size_limit", {m_strStore});
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(TsTestReadFile(m_strStore), "[S]\r\nk=new\r\n");
    EXPECT_TRUE(Strays().empty());
}

// A store that is no plain file, or is larger than the library reads, is
// never waited on, reads as missing, and takes no write: a FIFO would block
// an open, a device would be read without end, and a store cut at the cap
// and written back would lose its tail.
TEST_F(ProfilePosixTest, AStoreThatIsNoPlainFileOrTooLargeIsNeitherWaitedOnNorWritten) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        int error;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, EINVAL},
        {"link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }, EINVAL},
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, EISDIR},
        {"one byte over the cap",
         [](const std::string& p) {
             // The tail holds a key, so a cut copy would lose it.
             const std::string tail = "[T]\r\nz=1\r\n";
             if (!TsTestWriteFile(p, "[S]\r\nk=old\r\n")) return false;
             if (truncate(p.c_str(), static_cast<off_t>(kTsMaxFileBytes) + 1 - tail.size()) != 0) return false;
             FILE* f = fopen(p.c_str(), "ab");
             if (!f) return false;
             const bool ok = fwrite(tail.data(), 1, tail.size(), f) == tail.size();
             return fclose(f) == 0 && ok;
         },
         EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsTestRemoveTree(m_strStore);
        ASSERT_TRUE(c.make(m_strStore));
        struct stat before;
        ASSERT_EQ(lstat(m_strStore.c_str(), &before), 0);
        const auto start = std::chrono::steady_clock::now();
        char buffer[16];
        EXPECT_EQ(TsGetPrivateProfileString("S", "k", "none", buffer, sizeof buffer, m_strStore.c_str()), 4u);
        EXPECT_STREQ(buffer, "none");
        EXPECT_EQ(TsGetPrivateProfileInt("T", "z", 7, m_strStore.c_str()), 7u);
        errno = 0;
        EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "new", m_strStore.c_str()));
        EXPECT_EQ(errno, c.error);
        CProfileBatch batch(m_strStore.c_str());
        EXPECT_FALSE(batch.WriteString("S", "k", "new"));
        EXPECT_TRUE(batch.Commit());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        struct stat after;
        ASSERT_EQ(lstat(m_strStore.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_TRUE(Strays().empty());
    }
    // At the cap exactly a store is still read whole.
    TsTestRemoveTree(m_strStore);
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=old\r\n"));
    ASSERT_EQ(truncate(m_strStore.c_str(), static_cast<off_t>(kTsMaxFileBytes)), 0);
    std::string bytes;
    EXPECT_EQ(TsReadPlainFile(m_strStore.c_str(), &bytes), TS_READ_OK);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(kTsMaxFileBytes));
    EXPECT_EQ(TsGetPrivateProfileInt("S", "k", 7, m_strStore.c_str()), 0u);  // present, but no digits
    char buffer[16];
    TsGetPrivateProfileString("S", "k", "none", buffer, sizeof buffer, m_strStore.c_str());
    EXPECT_STREQ(buffer, "old");
}

TEST_F(ProfilePosixTest, SymlinkedStoreIsUpdatedAtItsTarget) {
    const std::string elsewhere = Path("real.ini");
    ASSERT_TRUE(TsTestWriteFile(elsewhere, "[S]\r\nk=old\r\n"));
    fs::create_symlink(elsewhere, m_strStore);
    ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "new", m_strStore.c_str()));
    EXPECT_TRUE(fs::is_symlink(m_strStore));
    EXPECT_EQ(TsTestReadFile(elsewhere), "[S]\r\nk=new\r\n");
}

TEST_F(ProfilePosixTest, WriteKeepsTheFileMode) {
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=old\r\n"));
    ASSERT_EQ(chmod(m_strStore.c_str(), 0640), 0);
    ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "new", m_strStore.c_str()));
    struct stat st;
    ASSERT_EQ(stat(m_strStore.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(TsTestReadFile(m_strStore), "[S]\r\nk=new\r\n");
}

// On POSIX a UTF-16LE store holds UTF-8 text for the library; what has no
// exact UTF-8 form stays untouched rather than being written back changed.
TEST_F(ProfilePosixTest, Utf16StoreKeepsCharactersAndRefusesWhatItCannotKeep) {
    const std::string accented = std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE4\0\r\0\n\0", 22);
    ASSERT_TRUE(TsTestWriteFile(m_strStore, accented));
    char buffer[16];
    EXPECT_EQ(TsGetPrivateProfileString("S", "k", "", buffer, sizeof buffer, m_strStore.c_str()), 2u);
    EXPECT_STREQ(buffer, "\xC3\xA4");
    ASSERT_TRUE(TsWritePrivateProfileString("S", "n", "\xE2\x82\xAC", m_strStore.c_str()));
    EXPECT_EQ(TsTestReadFile(m_strStore), accented + std::string("n\0=\0\xAC\x20\r\0\n\0", 10));
    // A value that is no UTF-8 has no UTF-16 form.
    const std::string written = TsTestReadFile(m_strStore);
    EXPECT_FALSE(TsWritePrivateProfileString("S", "n", "\xE4", m_strStore.c_str()));
    EXPECT_EQ(TsTestReadFile(m_strStore), written);

    const std::string lone = std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x00\xDC\n\0", 18);
    ASSERT_TRUE(TsTestWriteFile(m_strStore, lone));
    EXPECT_EQ(TsGetPrivateProfileString("S", "k", "", buffer, sizeof buffer, m_strStore.c_str()), 1u);
    EXPECT_STREQ(buffer, "?");
    EXPECT_FALSE(TsWritePrivateProfileString("S", "n", "1", m_strStore.c_str()));
    EXPECT_EQ(TsTestReadFile(m_strStore), lone);
    EXPECT_TRUE(Strays().empty());
}

}  // namespace
