// The files contract, run against whichever backend is built.
#include "files.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

#if !defined(_WIN32)
#include <sys/xattr.h>
#endif

namespace {

const DWORD kNormal = 0x80u;

class FilesTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        dir_ = Path("search");
        ASSERT_TRUE(TsTestMakeDirs(dir_));
        ASSERT_TRUE(TsTestWriteFile(In("alpha.ini"), "a"));
        ASSERT_TRUE(TsTestWriteFile(In("beta.txt"), "b"));
        ASSERT_TRUE(TsTestMakeDirs(In("sub")));
    }

    std::string In(const std::string& name) const { return dir_ + TS_PATH_SEP_STR + name; }

    std::string dir_;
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
    EXPECT_TRUE(TsFindFirst(dir_.c_str(), nullptr));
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
