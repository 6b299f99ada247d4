// POSIX-only behaviour of the files backend: atomic copies, injected faults,
// modes, links and the Windows-folder stand-in.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "files.h"
#include "posix_root.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "test_hooks.h"

namespace {

// Tests the file calls against real POSIX conditions: a second process copying in a loop while
// this one reads, faults armed to hit a chosen step, file modes, extended attributes, symbolic
// links, FIFOs and devices. Before each test the fixture writes a source marked "[New]" and a
// destination marked "[Old]", so the destination's text alone tells whether a copy took effect.
// The two large contents serve the concurrent test, where parent and child work together only
// through the shared destination and a stop file.
std::string ContentA() { return std::string(150000, 'A'); }
std::string ContentB() { return std::string(90000, 'B'); }

// Copies the two sources over the destination in turn until the stop file
// appears (or a generous bound is reached). Exit 0 when every copy worked.
TS_CHILD(files_copier) {
    if (args.size() != 4) return 2;
    // The stop file is looked for between copies, so the child never quits halfway through one.
    // Even rounds copy the first source, odd rounds the second; the bound ends the child even if
    // the stop file is never written.
    for (int i = 0; i < 100000 && access(args[3].c_str(), F_OK) != 0; ++i) {
        const std::string& src = (i % 2) ? args[1] : args[0];
        if (!TsCopyFile(src.c_str(), args[2].c_str())) return 1;
    }
    return 0;
}

class FilesPosixTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        m_strFolder = Path("files");
        ASSERT_TRUE(TsTestMakeDirs(m_strFolder));
        m_strSrc = m_strFolder + "/src.ini";
        m_strDst = m_strFolder + "/dst.ini";
        ASSERT_TRUE(TsTestWriteFile(m_strSrc, "[New]\r\nv=1\r\n"));
        ASSERT_TRUE(TsTestWriteFile(m_strDst, "[Old]\r\nv=0\r\n"));
    }

    std::string m_strFolder, m_strSrc, m_strDst;
};

TEST_F(FilesPosixTest, ReaderNeverSeesAPartialCopy) {
    const std::string a = m_strFolder + "/a.bin", b = m_strFolder + "/b.bin", stop = m_strFolder + "/stop";
    ASSERT_TRUE(TsTestWriteFile(a, ContentA()));
    ASSERT_TRUE(TsTestWriteFile(b, ContentB()));
    // Replaces the fixture's "[Old]" text before the copier starts; a read made ahead of the first
    // copy would otherwise match neither content and count as torn.
    ASSERT_TRUE(TsTestWriteFile(m_strDst, ContentA()));
    ChildProcess copier = ChildProcess::Start("files_copier", {a, b, m_strDst, stop});
    ASSERT_TRUE(copier.Started());

    bool seenA = false, seenB = false;
    int torn = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int reads = 0; reads < 3000 && std::chrono::steady_clock::now() < deadline; ++reads) {
        std::string bytes = TsTestReadFile(m_strDst);
        if (bytes == ContentA()) {
            seenA = true;
        } else if (bytes == ContentB()) {
            seenB = true;
        } else {
            // The contents differ in letter and length, 150000 against 90000 bytes, so an empty,
            // cut short or mixed read equals neither and lands here.
            ++torn;
        }
        // Seeing both contents is not enough to stop: the earliest way out is the 502nd read, so
        // that many replacements are sampled.
        if (seenA && seenB && reads > 500) break;
    }
    // Must come before the wait, which would otherwise last until the copier has used up its
    // rounds.
    ASSERT_TRUE(TsTestWriteFile(stop, ""));
    EXPECT_EQ(0, copier.Wait());
    EXPECT_EQ(0, torn);
    EXPECT_TRUE(seenA);
    EXPECT_TRUE(seenB);
}

TEST_F(FilesPosixTest, FailedCopyLeavesTheDestinationWholeAndNoTemporaryFile) {
    const std::vector<TsFaultPoint> points = {TS_FAULT_COPY, TS_FAULT_WRITE, TS_FAULT_FSYNC, TS_FAULT_RENAME};
    for (TsFaultPoint point : points) {
        SCOPED_TRACE(static_cast<int>(point));
        TsFaultReset();
        TsFaultArm(point, 1);
        EXPECT_FALSE(TsCopyFile(m_strSrc.c_str(), m_strDst.c_str()));
        // Shows that the copy got as far as the armed step and did not fail earlier for another
        // reason. The folder listing below would show a leftover temporary file as a third entry.
        EXPECT_EQ(1, TsFaultInjectedCount());
        EXPECT_EQ("[Old]\r\nv=0\r\n", TsTestReadFile(m_strDst));
        EXPECT_EQ((std::vector<std::string>{"dst.ini", "src.ini"}), TsTestFolderEntries(m_strFolder));
    }
    TsFaultReset();
    EXPECT_TRUE(TsCopyFile(m_strSrc.c_str(), m_strDst.c_str()));
    EXPECT_EQ("[New]\r\nv=1\r\n", TsTestReadFile(m_strDst));
}

TEST_F(FilesPosixTest, InjectedMkdirFaultCreatesNothing) {
    const std::string sub = m_strFolder + "/sub";
    TsFaultArm(TS_FAULT_MKDIR, 1);
    EXPECT_FALSE(TsCreateDirectory(sub.c_str()));
    EXPECT_FALSE(TsTestFileExists(sub));
    // The armed fault was used up by the first call, so the same call now succeeds without a
    // reset.
    EXPECT_TRUE(TsCreateDirectory(sub.c_str()));
}

TEST_F(FilesPosixTest, CopyKeepsTheSourceMode) {
    ASSERT_EQ(0, chmod(m_strSrc.c_str(), 0640));
    // Differs from the source's mode, so a destination that kept its own would show 0666 instead
    // of 0640.
    ASSERT_EQ(0, chmod(m_strDst.c_str(), 0666));
    ASSERT_TRUE(TsCopyFile(m_strSrc.c_str(), m_strDst.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(m_strDst.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u);
}

TEST_F(FilesPosixTest, ReadOnlyDestinationIsNotReplaced) {
    if (setxattr(m_strSrc.c_str(), "user.tolvar_probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user extended attributes";
    // Bit 0x1 is the DOS read-only flag. POSIX lets a rename replace a file whose own mode forbids
    // writing, so the refusal has to come from the copy itself.
    ASSERT_TRUE(TsSetFileAttributes(m_strDst.c_str(), 0x1u));
    EXPECT_FALSE(TsCopyFile(m_strSrc.c_str(), m_strDst.c_str()));
    EXPECT_EQ("[Old]\r\nv=0\r\n", TsTestReadFile(m_strDst));
}

TEST_F(FilesPosixTest, AttributesAreKeptAsWineWritesThem) {
    if (setxattr(m_strSrc.c_str(), "user.tolvar_probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user extended attributes";
    // 0x12 is the folder bit 0x10 plus the hidden bit 0x2; only the second is stored.
    ASSERT_TRUE(TsSetFileAttributes(m_strFolder.c_str(), 0x12u));
    char text[32] = {0};
    // Reading one byte less than the zeroed buffer holds keeps a terminator after the value, which
    // getxattr does not add.
    ssize_t n = getxattr(m_strFolder.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
    ASSERT_GT(n, 0);
    EXPECT_STREQ("0x2", text);  // the folder bit comes from the file system

    // Text left by another writer, with trailing binary data, reads back.
    const char samba[] = "0x22\0\x03\x00";
    // The array has 8 bytes; leaving out the literal's own terminator stores 7, with the inner
    // zero and the two bytes after it. A strlen would stop at 4 and lose that tail.
    ASSERT_EQ(0, setxattr(m_strSrc.c_str(), "user.DOSATTRIB", samba, sizeof samba - 1, 0));
    EXPECT_EQ(0x22u, TsGetFileAttributes(m_strSrc.c_str()));
}

TEST_F(FilesPosixTest, SearchQuirks) {
    ASSERT_EQ(0, symlink((m_strFolder + "/gone").c_str(), (m_strFolder + "/dangling").c_str()));
    ASSERT_EQ(0, symlink(m_strFolder.c_str(), (m_strFolder + "/dirlink").c_str()));
    ASSERT_TRUE(TsTestWriteFile(m_strFolder + "/README", "x"));
    struct Case {
        std::string path;
        BOOL found, folder;
    };
    const std::vector<Case> cases = {
        {m_strFolder + "/dangling", TRUE, FALSE},  // the entry itself is found
        {m_strFolder + "/dirlink", TRUE, TRUE},
        {m_strFolder + "/README.*", TRUE, FALSE},  // ".*" also matches no extension
        {m_strFolder + "/R*.*", TRUE, FALSE},
        {m_strFolder + "/readme", FALSE, FALSE},     // case-sensitive here
        {m_strFolder + "/*/src.ini", FALSE, FALSE},  // only the last component is a pattern
        {"/", FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // 2 is neither TRUE nor FALSE, so the check below proves the flag is written even when
        // nothing is found.
        BOOL folder = 2;
        EXPECT_EQ(c.found, TsFindFirst(c.path.c_str(), &folder));
        EXPECT_EQ(c.folder, folder);
    }
}

TEST_F(FilesPosixTest, WindowsFolderIsTheStandInAndIsNotCreated) {
    char buffer[1024];
    ASSERT_GT(TsGetWindowsDirectory(buffer, sizeof buffer), 0u);
    EXPECT_EQ(TsWindowsFolderPath(), buffer);
    EXPECT_EQ(m_strRoot + "/machine/var/lib/tolvar/windows", buffer);
    EXPECT_FALSE(TsTestFileExists(buffer));
}

}  // namespace

// A FIFO with no writer would block an open for reading, and /dev/zero never
// ends: as a master file to copy, a file to sum or a file to read whole,
// each is refused at once, and a copy leaves its destination as it was.
TEST_F(FilesPosixTest, FifosAndDevicesAreNeverWaitedOnNorRead) {
    const std::string fifo = m_strFolder + "/fifo.ini";
    const std::string zero = m_strFolder + "/zero.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const std::string before = TsTestReadFile(m_strDst);
    // The last element is spelled as a std::string because a braced list in a range-for needs one
    // element type. The device is tried both through a link and by its own path.
    for (const std::string& path : {fifo, zero, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        std::string bytes;
        EXPECT_EQ(TsReadPlainFile(path.c_str(), &bytes), TS_READ_NOT_PLAIN);
        // Read straight after the refused call, before the next ones can change the last error.
        EXPECT_EQ(TsLastSystemError(), static_cast<DWORD>(EINVAL));
        EXPECT_EQ(TsOpenRead(path.c_str()), nullptr);
        EXPECT_FALSE(TsCopyFile(path.c_str(), m_strDst.c_str()));
        // One limit covers the three calls together.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(TsTestReadFile(m_strDst), before);
    }
    // Nor is one written over: the copy's destination must be a plain file.
    EXPECT_FALSE(TsCopyFile(m_strSrc.c_str(), fifo.c_str()));
    struct stat st;
    // lstat looks at the entry itself without following links. A copy that renamed its result over
    // the FIFO would leave a regular file here.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
