// The files contract, run against whichever backend is built.
#include "files.h"

#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/lead_bytes.h"
#include "support/sandbox.h"
#include "test_hooks.h"

#if !defined(_WIN32)
#include <errno.h>
#include <sys/xattr.h>
#endif

namespace {

const DWORD kNormal = 0x80u;

class FilesTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        m_strDir = Path("search");
        ASSERT_TRUE(TsTestMakeDirs(m_strDir));
        ASSERT_TRUE(TsTestWriteFile(In("alpha.ini"), "a"));
        ASSERT_TRUE(TsTestWriteFile(In("beta.txt"), "b"));
        ASSERT_TRUE(TsTestMakeDirs(In("sub")));
    }

    std::string In(const std::string& name) const { return m_strDir + TS_PATH_SEP_STR + name; }

    std::string m_strDir;
};

// Whether the sandbox can keep DOS attributes at all. Linux file systems
// without user extended attributes (some tmpfs mounts) cannot; the hidden bit
// is then dropped by design and its assertions are skipped.
bool HiddenAttributeSupported(const std::string& probe) {
#if defined(_WIN32)
    (void)probe;
    return true;
#else
    if (!TsTestWriteFile(probe, "p")) return false;
    return setxattr(probe.c_str(), "user.tolvar_probe", "1", 1, 0) == 0;
#endif
}

TEST_F(FilesTest, FindFirstMatchesLikeTheWindowsSearch) {
    struct Case {
        std::string name;  // relative to the search folder; empty: the folder + separator
        BOOL found;
        BOOL folder;
    };
    const std::vector<Case> cases = {
        {"alpha.ini", TRUE, FALSE},
        {"a*", TRUE, FALSE},
        {"*.ini", TRUE, FALSE},
        {"al?ha.ini", TRUE, FALSE},
        {"b*.t?t", TRUE, FALSE},
        {"al?a.ini", FALSE, FALSE},
        {"*.xyz", FALSE, FALSE},
        {"missing.ini", FALSE, FALSE},
        {"sub", TRUE, TRUE},
        {"s?b", TRUE, TRUE},
        {"su*", TRUE, TRUE},
        {"alpha.ini" TS_PATH_SEP_STR, FALSE, FALSE},
        {"sub" TS_PATH_SEP_STR, FALSE, FALSE},
        {"", FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = In(c.name);
        BOOL folder = 2;
        EXPECT_EQ(c.found, TsFindFirst(path.c_str(), &folder));
        EXPECT_EQ(c.folder, folder);
    }
}

TEST_F(FilesTest, FindFirstRefusesEmptyAndNullPaths) {
    BOOL folder = TRUE;
    EXPECT_FALSE(TsFindFirst("", &folder));
    EXPECT_FALSE(folder);
    EXPECT_FALSE(TsFindFirst(nullptr, nullptr));
    EXPECT_TRUE(TsFindFirst(m_strDir.c_str(), nullptr));
}

TEST_F(FilesTest, CreateDirectoryMakesOneLevel) {
    std::string one = In("new");
    std::string deep = In("a" TS_PATH_SEP_STR "b");
    EXPECT_TRUE(TsCreateDirectory(one.c_str()));
    BOOL folder = FALSE;
    EXPECT_TRUE(TsFindFirst(one.c_str(), &folder));
    EXPECT_TRUE(folder);
    EXPECT_FALSE(TsCreateDirectory(one.c_str()));   // exists already
    EXPECT_FALSE(TsCreateDirectory(deep.c_str()));  // parent missing
    EXPECT_FALSE(TsTestFileExists(deep));
    std::string underFile = In("alpha.ini" TS_PATH_SEP_STR "x");
    EXPECT_FALSE(TsCreateDirectory(underFile.c_str()));
}

// Two programs making a user's first folders at once: the one that finds a
// level made by the other between its look and its create must go on, not
// give up (the caller would then put the user's stores somewhere else).
TEST_F(FilesTest, FolderTreesMadeAtOnceAllSucceed) {
    const int kThreads = 8;
    for (int round = 0; round < 40; ++round) {
        const std::string deep = In("race" + std::to_string(round) +
                                    TS_PATH_SEP_STR "a" TS_PATH_SEP_STR "b" TS_PATH_SEP_STR "c" TS_PATH_SEP_STR "d");
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                if (!TsCreateFolderTree(deep.c_str())) ++failed;
            });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(0, failed.load()) << "round " << round;
        BOOL folder = FALSE;
        EXPECT_TRUE(TsFindFirst(deep.c_str(), &folder));
        EXPECT_TRUE(folder);
    }
}

#if defined(_WIN32)
// A drive letter the system does not have, so a path on it can be made by no
// one; empty when every letter is taken.
std::string MissingDrive() {
    for (char letter = 'Y'; letter >= 'D'; --letter) {
        const std::string root = std::string(1, letter) + ":\\";
        if (TsGetFileAttributes(root.c_str()) == TS_INVALID_FILE_ATTRIBUTES) return std::string(1, letter) + ":";
    }
    return std::string();
}
#endif

// Every kind of path the folder-tree walk meets: what it answers, what is a
// folder afterwards, what must not have been made, and the level a failure
// names. Rows run in order, so a row may build on the one before it.
TEST_F(FilesTest, FolderTreeMakesEveryMissingLevel) {
    const std::string sep = TS_PATH_SEP_STR;
    const std::string file = In("alpha.ini");
    std::string exactlyTooLong = Path("long") + sep;
    exactlyTooLong += std::string(260 - exactlyTooLong.size(), 'x');
    const std::string farTooLong = Path("long") + sep + std::string(260, 'n');
    // Relative to the current folder, which is not the sandbox: the row
    // must make nothing there.
    const std::string firstPiece = "tolvar-missing-" + std::to_string(rand());
    const std::string relative = firstPiece + sep + "sub";
    const std::string tree = In("tree");
    struct Case {
        const char* what;
        std::string path;
        BOOL result;
        std::string folderAfter;   // a folder afterwards; empty: not checked
        std::string missingAfter;  // absent afterwards; empty: not checked
        std::string failedLevel;   // the level named; empty on success
        int mkdirFault;            // which mkdir from the call on fails; 0: none
        DWORD error;               // the thread's last error afterwards; 0: not checked
    };
    std::vector<Case> cases = {
        {"existing folder, trailing separator", In("sub") + sep, TRUE, In("sub"), "", "", 0, 0},
        {"existing file", file, TRUE, "", "", "", 0, 0},
        {"one new level", In("one"), TRUE, In("one"), "", "", 0, 0},
        {"several new levels", In("t1") + sep + "a" + sep + "b" + sep + "c", TRUE,
         In("t1") + sep + "a" + sep + "b" + sep + "c", "", "", 0, 0},
        {"several new levels, trailing separator", In("a") + sep + "b" + sep + "c" + sep + "d" + sep, TRUE,
         In("a") + sep + "b" + sep + "c" + sep + "d", "", "", 0, 0},
        {"doubled separators", In("m") + sep + sep + "n" + sep + sep + "o", TRUE, In("m") + sep + "n" + sep + "o", "",
         "", 0, 0},
        {"doubled separator and a trailing one", In("t2") + sep + sep + "a" + sep, TRUE, In("t2") + sep + "a", "", "",
         0, 0},
        {"below a file", file + sep + "sub" + sep + "deeper", FALSE, "", file + sep + "sub", file + sep + "sub", 0, 0},
        {"empty", "", FALSE, "", "", "", 0, 0},
        {"the root alone", sep, FALSE, "", "", sep, 0, 0},
        {"two separators", sep + sep, FALSE, "", "", sep + sep, 0, 0},
        {"three separators", sep + sep + sep, FALSE, "", "", sep + sep + sep, 0, 0},
        {"260 bytes", exactlyTooLong, FALSE, "", Path("long"), exactlyTooLong, 0, 0},
        {"far too long", farTooLong, FALSE, "", Path("long"), farTooLong, 0, 0},
        {"relative: the first piece is taken as given", relative, FALSE, "", firstPiece, relative, 0, 0},
    };
#if defined(_WIN32)
    // The server and share, like a drive, are taken as there: the first level
    // tried is the one below them.
    cases.push_back(
        {"UNC path", "\\\\tolvar-no-server\\share\\a\\b", FALSE, "", "", "\\\\tolvar-no-server\\share\\a", 0, 0});
    const std::string drive = MissingDrive();
    if (!drive.empty()) {
        cases.push_back({"drive the system lacks", drive + "\\a\\b", FALSE, "", "", drive + "\\a", 0, 0});
    }
#else
    // The first mkdir is the whole path at once, the second "tree", the third
    // "tree/a"; the levels before the fault stay, and the error is the
    // failed create's, not that of the look after it.
    cases.push_back({"a level's mkdir fails", tree + "/a/b", FALSE, tree, tree + "/a", tree + "/a", 3, EIO});
    cases.push_back({"the same again: the rest is made", tree + "/a/b", TRUE, tree + "/a/b", "", "", 0, 0});
#endif
    ASSERT_FALSE(TsTestFileExists(firstPiece));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TsFaultReset();
        if (c.mkdirFault) TsFaultArm(TS_FAULT_MKDIR, c.mkdirFault);
        std::string level = "untouched";
        TsSetLastSystemError(0);
        EXPECT_EQ(c.result, TsCreateFolderTree(c.path.c_str(), &level));
        const DWORD error = TsLastSystemError();
        TsFaultReset();
        EXPECT_EQ(c.failedLevel, level);
        if (c.error) {
            EXPECT_EQ(c.error, error);
        }
        if (!c.folderAfter.empty()) {
            BOOL folder = FALSE;
            EXPECT_TRUE(TsFindFirst(c.folderAfter.c_str(), &folder));
            EXPECT_TRUE(folder);
        }
        if (!c.missingAfter.empty()) {
            EXPECT_FALSE(TsTestFileExists(c.missingAfter));
        }
        // Without a place for the level the answer is the same.
        if (!c.result && !c.mkdirFault) {
            EXPECT_FALSE(TsCreateFolderTree(c.path.c_str()));
        }
    }
    std::string level = "untouched";
    EXPECT_FALSE(TsCreateFolderTree(nullptr, &level));
    EXPECT_EQ("", level);
    EXPECT_FALSE(TsCreateFolderTree(nullptr));
    EXPECT_EQ("a", TsTestReadFile(file));
}

// 0x95 0x5C is a character of code page 932 whose trail byte is the
// backslash; read by single-byte rules it is two characters.
TEST(DoubleBytePathsTest, TrailBytesNeverSplitAFolderPath) {
    const std::string sep = TS_PATH_SEP_STR;
    struct Case {
        const char* what;
        UINT codePage;
        std::string path;
        std::vector<std::string> pieces;
    };
    // The trail byte under test is the separator itself: the backslash on
    // Windows; on POSIX the slash, which the lead-byte rule takes along the
    // same way (no character of 932 has it as its trail).
    const std::vector<Case> cases = {
        {"lead byte before a separator",
         932,
         "a" + sep + "\x95" + sep + "b" + sep + "c",
         {"a", "\x95" + sep + "b", "c"}},
        {"single-byte rules split there", 1252, "a" + sep + "\x95" + sep + "b" + sep + "c", {"a", "\x95", "b", "c"}},
        {"the separator after the character splits", 932, "\x95" + sep + sep + "x", {"\x95" + sep, "x"}},
        {"lead byte as the last byte", 932, "a" + sep + "\x95", {"a", "\x95"}},
        {"ordinary double-byte names", 932, "\x88\x9F" + sep + "\xE0\x40" + sep, {"\x88\x9F", "\xE0\x40"}},
        {"a trail byte is no lead byte", 932, "\x95\x95" + sep + "x", {"\x95\x95", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeadBytesOf rules(c.codePage);
        EXPECT_EQ(c.pieces, TsSplitFolderPath(c.path));
    }
}

TEST_F(FilesTest, AttributesTellFoldersFromFiles) {
    DWORD fileAttributes = TsGetFileAttributes(In("alpha.ini").c_str());
    DWORD folderAttributes = TsGetFileAttributes(In("sub").c_str());
    ASSERT_NE(TS_INVALID_FILE_ATTRIBUTES, fileAttributes);
    ASSERT_NE(TS_INVALID_FILE_ATTRIBUTES, folderAttributes);
    EXPECT_EQ(0u, fileAttributes & TS_FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(0u, folderAttributes & TS_FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(TS_INVALID_FILE_ATTRIBUTES, TsGetFileAttributes(In("missing").c_str()));
    EXPECT_FALSE(TsSetFileAttributes(In("missing").c_str(), TS_FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(FilesTest, HiddenAttributeRoundTrips) {
    if (!HiddenAttributeSupported(Path("probe"))) GTEST_SKIP() << "no user extended attributes here";
    for (const char* name : {"alpha.ini", "sub"}) {
        SCOPED_TRACE(name);
        std::string path = In(name);
        DWORD before = TsGetFileAttributes(path.c_str());
        ASSERT_EQ(0u, before & TS_FILE_ATTRIBUTE_HIDDEN);
        ASSERT_TRUE(TsSetFileAttributes(path.c_str(), before | TS_FILE_ATTRIBUTE_HIDDEN));
        DWORD hidden = TsGetFileAttributes(path.c_str());
        // "Normal" stands only for the absence of every other bit.
        EXPECT_EQ((before | TS_FILE_ATTRIBUTE_HIDDEN) & ~kNormal, hidden);
        // Hiding again changes nothing else.
        ASSERT_TRUE(TsSetFileAttributes(path.c_str(), hidden | TS_FILE_ATTRIBUTE_HIDDEN));
        EXPECT_EQ(hidden, TsGetFileAttributes(path.c_str()));
        ASSERT_TRUE(TsSetFileAttributes(path.c_str(), before));
        EXPECT_EQ(before, TsGetFileAttributes(path.c_str()));
    }
}

TEST_F(FilesTest, CopyReplacesTheDestination) {
    std::string src = In("alpha.ini");
    std::string dst = In("copy.ini");
    ASSERT_TRUE(TsTestWriteFile(src, "[A]\r\nx=1\r\n"));
    ASSERT_TRUE(TsTestWriteFile(dst, "a much longer old content that must go entirely"));
    EXPECT_TRUE(TsCopyFile(src.c_str(), dst.c_str()));
    EXPECT_EQ("[A]\r\nx=1\r\n", TsTestReadFile(dst));
    EXPECT_EQ("[A]\r\nx=1\r\n", TsTestReadFile(src));

    std::string fresh = In("fresh.ini");
    EXPECT_TRUE(TsCopyFile(src.c_str(), fresh.c_str()));
    EXPECT_EQ("[A]\r\nx=1\r\n", TsTestReadFile(fresh));
}

TEST_F(FilesTest, CopyFailures) {
    struct Case {
        const char* what;
        std::string src, dst;
    };
    const std::vector<Case> cases = {
        {"missing source", In("missing.ini"), In("out1.ini")},
        {"source is a folder", In("sub"), In("out2.ini")},
        {"destination folder missing", In("alpha.ini"), In("nowhere" TS_PATH_SEP_STR "out.ini")},
        {"destination is a folder", In("alpha.ini"), In("sub")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(TsCopyFile(c.src.c_str(), c.dst.c_str()));
    }
    EXPECT_FALSE(TsTestFileExists(In("out1.ini")));
    EXPECT_FALSE(TsTestFileExists(In("out2.ini")));
    EXPECT_FALSE(TsTestFileExists(In("nowhere")));
    BOOL folder = FALSE;
    EXPECT_TRUE(TsFindFirst(In("sub").c_str(), &folder));
    EXPECT_TRUE(folder);
}

TEST_F(FilesTest, ReadGivesBlocksUntilTheEnd) {
    std::string path = In("blocks.bin");
    ASSERT_TRUE(TsTestWriteFile(path, std::string(2500, 'x')));
    TsFileHandle file = TsOpenRead(path.c_str());
    ASSERT_NE(nullptr, file);
    std::vector<DWORD> reads;
    char buffer[1024];
    for (int i = 0; i < 4; ++i) {
        DWORD n = 9999;
        ASSERT_TRUE(TsReadFile(file, buffer, sizeof buffer, &n));
        reads.push_back(n);
    }
    TsCloseFile(file);
    EXPECT_EQ((std::vector<DWORD>{1024, 1024, 452, 0}), reads);
}

TEST_F(FilesTest, OpenReadRefusesMissingAndFolders) {
    EXPECT_EQ(nullptr, TsOpenRead(In("missing").c_str()));
    EXPECT_EQ(nullptr, TsOpenRead(In("sub").c_str()));
    EXPECT_EQ(nullptr, TsOpenRead(""));
}

TEST_F(FilesTest, WindowsDirectoryNeedsRoomForTheWholeText) {
    char buffer[1024];
    DWORD length = TsGetWindowsDirectory(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::string(buffer).size(), length);
    char small[2] = {'?', '?'};
    EXPECT_EQ(0u, TsGetWindowsDirectory(small, sizeof small));
    EXPECT_EQ('\0', small[0]);
}

}  // namespace

// The one whole-file read every reader uses: plain files up to the cap are
// read whole; anything else is refused, with a reason, and never read.
TEST_F(FilesTest, PlainFileReadTakesPlainFilesUpToTheCapOnly) {
    const std::string plain = Path("plain.ini");
    const std::string atCap = Path("at-cap.ini");
    const std::string overCap = Path("over-cap.ini");
    ASSERT_TRUE(TsTestWriteFile(plain, "[S]\r\nk=1\r\n"));
    ASSERT_TRUE(TsTestWriteFile(atCap, std::string(kTsMaxFileBytes, 'a')));
    ASSERT_TRUE(TsTestWriteFile(overCap, std::string(kTsMaxFileBytes + 1, 'a')));
    ASSERT_TRUE(TsTestMakeDirs(Path("folder")));
    struct Case {
        std::string path;
        TsReadResult result;
        size_t size;
    };
    const std::vector<Case> cases = {
        {plain, TS_READ_OK, 10},
        {atCap, TS_READ_OK, kTsMaxFileBytes},
        {overCap, TS_READ_TOO_LARGE, 0},
        {Path("folder"), TS_READ_NOT_PLAIN, 0},
        {Path("missing.ini"), TS_READ_MISSING, 0},
        {Path("no-folder" TS_PATH_SEP_STR "missing.ini"), TS_READ_MISSING, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string bytes = "stale";
        EXPECT_EQ(TsReadPlainFile(c.path.c_str(), &bytes), c.result);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(TsReadResultText(c.result).empty(), c.result == TS_READ_OK);
    }
    // Refused files leave a reason a message can give.
    std::string bytes;
    ASSERT_EQ(TsReadPlainFile(overCap.c_str(), &bytes), TS_READ_TOO_LARGE);
    EXPECT_NE(TsLastSystemError(), 0u);
    EXPECT_NE(TsReadResultText(TS_READ_TOO_LARGE).find("16 MiB"), std::string::npos);
    // The checksum's reader opens only what the whole-file read would take.
    TsFileHandle file = TsOpenRead(overCap.c_str());
    EXPECT_EQ(file, nullptr);
    TsCloseFile(file);
    file = TsOpenRead(atCap.c_str());
    ASSERT_NE(file, nullptr);
    TsCloseFile(file);
}
