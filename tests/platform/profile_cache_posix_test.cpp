// The read cache of the POSIX profile functions never serves a stale value:
// not when another process changes a flag back and forth within one timestamp
// tick, not after a hand edit that keeps the size (and even the modification
// time), not when the file is replaced by a rename that reuses the inode number.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "posix_root.h"
#include "profile.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace {

// Writes each value in turn under [S] k, as another program of the suite would.
TS_CHILD(profile_flag_writer) {
    if (args.size() < 2) return 2;
    for (size_t i = 1; i < args.size(); ++i) {
        if (!TsWritePrivateProfileString("S", "k", args[i].c_str(), args[0].c_str())) return 1;
    }
    return 0;
}

class ProfileCacheTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        m_strStore = Path("store.ini");
    }

    std::string Read() {
        char buffer[32];
        TsGetPrivateProfileString("S", "k", "<none>", buffer, sizeof buffer, m_strStore.c_str());
        return buffer;
    }

    // Long enough for any copy read after it to be trusted.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

    // Replaces the store the way an editor saving by rename does, without the
    // library (so no change counter moves).
    void ReplaceByRename(const std::string& content) {
        const std::string temp = m_strStore + ".new";
        ASSERT_TRUE(TsTestWriteFile(temp, content));
        ASSERT_EQ(rename(temp.c_str(), m_strStore.c_str()), 0);
    }

    struct stat Stat() const {
        struct stat st;
        EXPECT_EQ(stat(m_strStore.c_str(), &st), 0);
        return st;
    }

    std::string m_strStore;
};

TEST_F(ProfileCacheTest, AnotherProcessFlippingAFlagIsSeenAtEveryStep) {
    ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "0", m_strStore.c_str()));
    Settle();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Read(), "0");  // cached, and trusted from the second round on
        ChildProcess one = ChildProcess::Start("profile_flag_writer", {m_strStore, "1"});
        ASSERT_EQ(one.Wait(), 0);
        EXPECT_EQ(Read(), "1");
        ChildProcess zero = ChildProcess::Start("profile_flag_writer", {m_strStore, "0"});
        ASSERT_EQ(zero.Wait(), 0);
        EXPECT_EQ(Read(), "0");
        // 0 -> 1 -> 0 -> 1 and back to 0 within a few hundred microseconds, while
        // a trusted copy holds 0: the last file reuses inode numbers of the
        // earlier ones and has their size.
        ChildProcess quick = ChildProcess::Start("profile_flag_writer", {m_strStore, "1", "0", "1", "2"});
        ASSERT_EQ(quick.Wait(), 0);
        EXPECT_EQ(Read(), "2");
        ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "0", m_strStore.c_str()));
        Settle();
    }
}

TEST_F(ProfileCacheTest, HandEditOfTheSameSizeIsSeen) {
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=a\r\n"));
    Settle();
    EXPECT_EQ(Read(), "a");
    EXPECT_EQ(Read(), "a");  // served from the trusted copy
    const struct stat before = Stat();
    // Edited in place, same size, same inode; then even the modification time
    // put back, as some tools do. Only the change time moves.
    int fd = open(m_strStore.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "b", 1, 7), 1);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    const struct stat after = Stat();
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(Read(), "b");
    // And again at once, within the tick of the copy just made.
    fd = open(m_strStore.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "c", 1, 7), 1);
    close(fd);
    EXPECT_EQ(Read(), "c");
}

TEST_F(ProfileCacheTest, RenameReusingTheInodeNumberIsSeen) {
    // Two replaces after a trusted copy: the second one's new file tends to get
    // the inode the first one freed. Its times are then set to those of the
    // cached file, so all that tells them apart is the change time.
    bool reused = false;
    struct stat cached;
    for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
        ReplaceByRename("[S]\r\nk=1\r\n");
        Settle();
        ASSERT_EQ(Read(), "1");
        cached = Stat();
        ReplaceByRename("[S]\r\nk=2\r\n");
        ReplaceByRename("[S]\r\nk=3\r\n");
        reused = Stat().st_ino == cached.st_ino;
        if (!reused) {
            EXPECT_EQ(Read(), "3");
        }
    }
    const struct timespec times[2] = {cached.st_atim, cached.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, m_strStore.c_str(), times, 0), 0);
    EXPECT_EQ(Read(), "3") << (reused ? "inode reused" : "no inode reuse seen on this file system");
}

// Read right after it was written, then replaced twice within the same
// timestamp tick: the last file may have the first one's inode, size and
// times to the nanosecond, and only the tick rule keeps its copy from being
// used.
TEST_F(ProfileCacheTest, FileReplacedTwiceWithinTheTickOfItsCopyIsSeen) {
    int identical = 0;
    for (int attempt = 0; attempt < 200 && identical < 5; ++attempt) {
        ReplaceByRename("[S]\r\nk=1\r\n");
        const struct stat first = Stat();
        ASSERT_EQ(Read(), "1");
        ReplaceByRename("[S]\r\nk=2\r\n");
        ReplaceByRename("[S]\r\nk=3\r\n");
        const struct stat last = Stat();
        if (last.st_ino == first.st_ino && last.st_ctim.tv_sec == first.st_ctim.tv_sec &&
            last.st_ctim.tv_nsec == first.st_ctim.tv_nsec && last.st_mtim.tv_nsec == first.st_mtim.tv_nsec) {
            ++identical;
        }
        ASSERT_EQ(Read(), "3") << "attempt " << attempt;
    }
    // Kernels with multigrain timestamps stamp a change finely once the old
    // time has been looked at, so there the case cannot arise.
    if (identical == 0) GTEST_SKIP() << "no two files here ever had the same identity";
}

// Reads and writes need nothing beside the store: no file appears in the
// machine's lock folder, so a full or read-only lock folder cannot touch them.
TEST_F(ProfileCacheTest, ReadsAndWritesMakeNoFileInTheLockFolder) {
    ASSERT_TRUE(TsTestMakeDirs(TsMachinePath("/run/lock")));
    ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "1", m_strStore.c_str()));
    Settle();
    EXPECT_EQ(Read(), "1");
    EXPECT_EQ(Read(), "1");
    ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "2", m_strStore.c_str()));
    EXPECT_EQ(Read(), "2");
    EXPECT_EQ(TsTestFolderEntries(TsMachinePath("/run/lock")), std::vector<std::string>());
}

TEST_F(ProfileCacheTest, CopiesFollowTheFileThroughRemovalAndFolders) {
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=1\r\nn=2\r\n"));
    Settle();
    EXPECT_EQ(Read(), "1");
    EXPECT_EQ(TsGetPrivateProfileInt("S", "n", 0, m_strStore.c_str()), 2u);
    EXPECT_EQ(TsGetPrivateProfileInt("s", "N", 0, m_strStore.c_str()), 2u);
    TsTestRemoveTree(m_strStore);
    EXPECT_EQ(Read(), "<none>");
    ASSERT_TRUE(TsTestMakeDirs(m_strStore));
    EXPECT_EQ(Read(), "<none>");
    TsTestRemoveTree(m_strStore);
    ASSERT_TRUE(TsTestWriteFile(m_strStore, "[S]\r\nk=4\r\n"));
    EXPECT_EQ(Read(), "4");
}

}  // namespace
