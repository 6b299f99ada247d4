// Crash safety of the POSIX profile writes: readers in other processes never
// see a torn store, a killed writer leaves a whole file, a failed write leaves
// the old file and no temporary file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "profile.h"
#include "support/process.h"
#include "support/sandbox.h"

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
        folder_ = Path("stores");
        ASSERT_TRUE(TsTestMakeDirs(folder_));
        store_ = folder_ + "/store.ini";
    }

    // Names in the store's folder other than the store itself.
    std::vector<std::string> Strays() const {
        std::vector<std::string> names;
        for (const std::string& name : TsTestFolderEntries(folder_)) {
            if (name != "store.ini" && name != "stop") names.push_back(name);
        }
        return names;
    }

    static bool IsWhole(const std::string& bytes) {
        return bytes == StoreWith(ValueA()) || bytes == StoreWith(ValueB());
    }

    std::string folder_;
    std::string store_;
};

TEST_F(ProfilePosixTest, ReadersInAnotherProcessSeeOnlyWholeVersions) {
    ASSERT_TRUE(TsTestWriteFile(store_, StoreWith(ValueA())));
    const std::string stop = folder_ + "/stop";
    ChildProcess writer = ChildProcess::Start("profile_rewriter", {store_, stop});
    ASSERT_TRUE(writer.Started());

    std::vector<char> buffer(kSizeA + 16);
    bool seenA = false, seenB = false;
    int reads = 0, torn = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((reads < 300 || !(seenA && seenB)) && std::chrono::steady_clock::now() < deadline) {
        DWORD n = TsGetPrivateProfileString("Big", "Data", "", buffer.data(), static_cast<DWORD>(buffer.size()),
                                            store_.c_str());
        std::string got(buffer.data(), n);
        if (got == ValueA()) {
            seenA = true;
        } else if (got == ValueB()) {
            seenB = true;
        } else {
            ++torn;
        }
        if (!IsWhole(TsTestReadFile(store_))) ++torn;
        ++reads;
    }
    ASSERT_TRUE(TsTestWriteFile(stop, ""));
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_TRUE(seenA && seenB) << "the reads never overlapped the writes";
    EXPECT_TRUE(Strays().empty());
}

TEST_F(ProfilePosixTest, KilledWriterLeavesAWholeStore) {
    ASSERT_TRUE(TsTestWriteFile(store_, StoreWith(ValueA())));
    const std::string stop = folder_ + "/stop";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ChildProcess writer = ChildProcess::Start("profile_rewriter", {store_, stop});
        ASSERT_TRUE(writer.Started());
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
        writer.Kill();
        EXPECT_TRUE(IsWhole(TsTestReadFile(store_)));
    }
}

struct FaultCase {
    const char* name;
    TsFaultPoint point;
};

TEST_F(ProfilePosixTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const std::vector<FaultCase> cases = {
        {"write", TS_FAULT_WRITE},
        {"fsync", TS_FAULT_FSYNC},
        {"rename", TS_FAULT_RENAME},
    };
    const std::string before = "; keep\r\n[S]\r\nk=old\r\n";
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TsTestWriteFile(store_, before));
        TsFaultArm(c.point, 1);
        EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "new", store_.c_str()));
        EXPECT_EQ(TsFaultInjectedCount(), 1);
        EXPECT_EQ(TsTestReadFile(store_), before);
        EXPECT_TRUE(Strays().empty());

        // A store that did not exist yet stays missing.
        TsTestRemoveTree(store_);
        TsFaultReset();
        TsFaultArm(c.point, 1);
        EXPECT_FALSE(TsWritePrivateProfileString("S", "k", "new", store_.c_str()));
        EXPECT_FALSE(TsTestFileExists(store_));
        EXPECT_TRUE(Strays().empty());
        TsFaultReset();
    }
}

TEST_F(ProfilePosixTest, SymlinkedStoreIsUpdatedAtItsTarget) {
    const std::string elsewhere = Path("real.ini");
    ASSERT_TRUE(TsTestWriteFile(elsewhere, "[S]\r\nk=old\r\n"));
    fs::create_symlink(elsewhere, store_);
    ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "new", store_.c_str()));
    EXPECT_TRUE(fs::is_symlink(store_));
    EXPECT_EQ(TsTestReadFile(elsewhere), "[S]\r\nk=new\r\n");
}

TEST_F(ProfilePosixTest, WriteKeepsTheFileMode) {
    ASSERT_TRUE(TsTestWriteFile(store_, "[S]\r\nk=old\r\n"));
    ASSERT_EQ(chmod(store_.c_str(), 0640), 0);
    ASSERT_TRUE(TsWritePrivateProfileString("S", "k", "new", store_.c_str()));
    struct stat st;
    ASSERT_EQ(stat(store_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(TsTestReadFile(store_), "[S]\r\nk=new\r\n");
}

// On POSIX a UTF-16LE store holds UTF-8 text for the library; what has no
// exact UTF-8 form stays untouched rather than being written back changed.
TEST_F(ProfilePosixTest, Utf16StoreKeepsCharactersAndRefusesWhatItCannotKeep) {
    const std::string accented = std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE4\0\r\0\n\0", 22);
    ASSERT_TRUE(TsTestWriteFile(store_, accented));
    char buffer[16];
    EXPECT_EQ(TsGetPrivateProfileString("S", "k", "", buffer, sizeof buffer, store_.c_str()), 2u);
    EXPECT_STREQ(buffer, "\xC3\xA4");
    ASSERT_TRUE(TsWritePrivateProfileString("S", "n", "\xE2\x82\xAC", store_.c_str()));
    EXPECT_EQ(TsTestReadFile(store_), accented + std::string("n\0=\0\xAC\x20\r\0\n\0", 10));
    // A value that is no UTF-8 has no UTF-16 form.
    const std::string written = TsTestReadFile(store_);
    EXPECT_FALSE(TsWritePrivateProfileString("S", "n", "\xE4", store_.c_str()));
    EXPECT_EQ(TsTestReadFile(store_), written);

    const std::string lone = std::string("\xFF\xFE[\0S\0]\0\n\0k\0=\0\x00\xDC\n\0", 18);
    ASSERT_TRUE(TsTestWriteFile(store_, lone));
    EXPECT_EQ(TsGetPrivateProfileString("S", "k", "", buffer, sizeof buffer, store_.c_str()), 1u);
    EXPECT_STREQ(buffer, "?");
    EXPECT_FALSE(TsWritePrivateProfileString("S", "n", "1", store_.c_str()));
    EXPECT_EQ(TsTestReadFile(store_), lone);
    EXPECT_TRUE(Strays().empty());
}

}  // namespace
