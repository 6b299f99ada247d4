// Files that are no settings files, and file systems that are full or
// read-only, as the tool meets them: nothing waits, nothing is read without
// limit, nothing dies by a signal, and every message says what the system
// said.
#include <errno.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "support/unix_users.h"
#include "tool_fixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a file is replaced by; true when it could be made.
struct Trap {
    const char* name;
    std::function<bool(const std::string& path)> make;
};

std::vector<Trap> Traps() {
    return {
        {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
        {"file over the cap",
         [](const std::string& p) {
             return TsTestWriteFile(p, "[KDA]\r\n") &&
                    truncate(p.c_str(), static_cast<off_t>(kTsMaxFileBytes) + 1) == 0;
         }},
    };
}

class HostileFilesToolTest : public ToolTest {
protected:
    // Runs the tool, which must end by itself within a second.
    ToolResult RunQuickly(const std::vector<std::string>& args) {
        const auto start = std::chrono::steady_clock::now();
        ToolResult r = Run(args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << args[0];
        return r;
    }
    // The settings lock is free: a write and a read complete and agree.
    void ExpectLockFree() {
        ToolResult r = Run({"set", "Interval", "40002"});
        EXPECT_EQ(0, r.code) << r.err;
        r = Run({"get", "Interval"});
        EXPECT_EQ("40002\n", r.out) << r.err;
    }
};

TEST_F(HostileFilesToolTest, VerifyAndStampOfAFifoADeviceOrAHugeFileFailAtOnce) {
    Install();
    for (const Trap& t : Traps()) {
        SCOPED_TRACE(t.name);
        const std::string file = Path("named.ini");
        TsTestRemoveTree(file);
        ASSERT_TRUE(t.make(file));
        struct stat before;
        ASSERT_EQ(lstat(file.c_str(), &before), 0);
        for (const char* command : {"verify", "stamp"}) {
            SCOPED_TRACE(command);
            ToolResult r = RunQuickly({command, file});
            EXPECT_EQ(1, r.code) << r.out << r.err;
            const std::string expected =
                std::string(t.name) == "file over the cap" ? "is larger than the 16 MiB" : "is not a plain file";
            EXPECT_TRUE(Contains(r.err, file + ": " + expected)) << r.err;
        }
        struct stat after;
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ExpectLockFree();
    }
}

TEST_F(HostileFilesToolTest, AFifoADeviceOrAHugeFileAsAStoreOrTheMasterFailsAtOnce) {
    Install();
    const std::string user = UserPath();
    ASSERT_EQ(0, Run({"get", "HideTrayIcon"}).code);
    const std::string it = RunJson({"paths"}, 0)["it"].text;
    struct Store {
        const char* name;
        std::string path;
        const char* setting;  // a setting of that store
    };
    const std::vector<Store> stores = {
        {"per-user file", user, "HideTrayIcon"},
        {"IT-policy file", it, "DisableAllUI"},
    };
    for (const Trap& t : Traps()) {
        SCOPED_TRACE(t.name);
        for (const Store& s : stores) {
            SCOPED_TRACE(s.name);
            const std::string kept = Path("kept.ini");
            ASSERT_EQ(0, rename(s.path.c_str(), kept.c_str()));
            ASSERT_TRUE(t.make(s.path));
            const bool huge = std::string(t.name) == "file over the cap";
            ToolResult r = RunQuickly({"set", s.setting, "1"});
            EXPECT_EQ(1, r.code) << r.out << r.err;
            EXPECT_TRUE(Contains(r.err, s.path)) << r.err;
            EXPECT_TRUE(Contains(r.err, huge ? "is larger than the 16 MiB" : "is not a plain file")) << r.err;
            r = RunQuickly({"get", s.setting});
            EXPECT_NE(-1, r.code);
            struct stat st;
            ASSERT_EQ(lstat(s.path.c_str(), &st), 0);
            if (!huge) {
                // Never written over, neither by the write nor by a repair.
                EXPECT_FALSE(S_ISREG(st.st_mode));
            } else if (s.path == user) {
                // Damage in the user's file: the read's repair replaced it
                // with a whole copy of the master file, never a cut one.
                EXPECT_EQ(TsTestReadFile(s.path), TsTestReadFile(MasterPath()));
            } else {
                EXPECT_EQ(st.st_size, static_cast<off_t>(kTsMaxFileBytes) + 1);
            }
            ASSERT_EQ(0, unlink(s.path.c_str()));
            ASSERT_EQ(0, rename(kept.c_str(), s.path.c_str()));
        }
        // The master file, which a per-user repair copies.
        const std::string kept = Path("kept.ini");
        ASSERT_EQ(0, rename(MasterPath().c_str(), kept.c_str()));
        ASSERT_TRUE(t.make(MasterPath()));
        ASSERT_EQ(0, unlink(user.c_str()));
        ToolResult r = RunQuickly({"get", "HideTrayIcon"});
        EXPECT_NE(-1, r.code);
        r = RunQuickly({"verify", MasterPath()});
        EXPECT_EQ(1, r.code) << r.out << r.err;
        ASSERT_EQ(0, unlink(MasterPath().c_str()));
        ASSERT_EQ(0, rename(kept.c_str(), MasterPath().c_str()));
        ExpectLockFree();
    }
}

// A small tmpfs mounted over a folder of the sandbox, unmounted again
// whatever happens.
class Mounted {
public:
    bool Mount(const std::string& folder, const char* options) {
        if (!TsTestMakeDirs(folder)) return false;
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) return false;
        m_strFolder = folder;
        return true;
    }
    // Fills it until the system says there is no more room.
    bool Fill() const {
        FILE* f = fopen((m_strFolder + "/filler").c_str(), "wb");
        if (!f) return false;
        const std::string block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
        return errno == ENOSPC;
    }
    bool ReadOnly() const { return mount(nullptr, m_strFolder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    ~Mounted() {
        if (!m_strFolder.empty()) umount2(m_strFolder.c_str(), MNT_DETACH);
    }

private:
    std::string m_strFolder;
};

// A full file system wherever the suite keeps something (the machine's run
// folder with the locks and the lock folder, the user's folder, the bin
// folder with the master file): every command ends by itself, never by a
// signal, and a write that cannot be made says so and leaves the store.
TEST_F(HostileFilesToolTest, AFullFileSystemAnywhereFailsCallsButKillsNothing) {
    if (!TsTestIsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs in the sandbox";
    struct Case {
        const char* name;
        std::string folder;
        bool holdsUserStore;  // else it is full before the first command
    };
    const std::vector<Case> cases = {
        {"machine run folder", "machine/run", false},
        {"machine lock folder", "machine/run/lock", false},
        {"user's data folder", "home/.config", true},
        {"bin folder", "prog/bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mounted fs;
        ASSERT_TRUE(fs.Mount(Path(c.folder), "size=256k,mode=0755")) << Path(c.folder) << ": " << strerror(errno);
        // Full from the start where nothing has to be there first: whatever
        // a command makes there meets a full file system at its first touch.
        if (!c.holdsUserStore) {
            ASSERT_TRUE(fs.Fill());
        }
        Install();
        ToolResult r = Run({"set", "Interval", "40001"});
        ASSERT_EQ(0, r.code) << r.err;
        const std::string user = UserPath();
        const std::string before = TsTestReadFile(user);
        if (c.holdsUserStore) {
            ASSERT_TRUE(fs.Fill());
        }
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"get", "Interval"},
                                                   {"set", "Interval", "40002"},
                                                   {"install", "--bin-dir", BinDir(), "--install-dir", InstallDir()},
                                                   {"get", "Interval"}}) {
            SCOPED_TRACE(args[0]);
            r = Run(args);
            EXPECT_NE(-1, r.code) << "ended by a signal: " << r.err;
        }
        if (c.folder == "home/.config") {
            r = Run({"set", "Interval", "40003"});
            EXPECT_EQ(1, r.code);
            EXPECT_TRUE(Contains(r.err, "could not be written: no space left on device")) << r.err;
            EXPECT_EQ(before, TsTestReadFile(user));
        }
        r = Run({"get", "Interval"});
        EXPECT_EQ(0, r.code) << r.err;
    }
}

// On a read-only file system the messages name it: a store that cannot be
// written, and an installation whose registry cannot be.
TEST_F(HostileFilesToolTest, AReadOnlyFileSystemIsNamedInTheMessages) {
    if (!TsTestIsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs in the sandbox";
    Mounted config;
    Mounted machine;
    ASSERT_TRUE(config.Mount(Path("home/.config"), "size=256k,mode=0755"));
    ASSERT_TRUE(machine.Mount(Path("machine/var"), "size=256k,mode=0755"));
    Install();
    ASSERT_EQ(0, Run({"set", "Interval", "40001"}).code);
    const std::string user = UserPath();
    const std::string before = TsTestReadFile(user);
    ASSERT_TRUE(config.ReadOnly());
    ASSERT_TRUE(machine.ReadOnly());
    ToolResult r = Run({"set", "Interval", "40002"});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Contains(r.err, "could not be written: read-only file system")) << r.err;
    EXPECT_EQ(before, TsTestReadFile(user));
    r = Run({"install", "--bin-dir", BinDir(), "--install-dir", InstallDir(), "--feature-set1", "1"});
    EXPECT_EQ(1, r.code);
    EXPECT_TRUE(Contains(r.err, "read-only file system")) << r.err;
    EXPECT_FALSE(Contains(r.err, "permission denied")) << r.err;
}

// An ordinary user may not write the IT-policy file, which is root's: the
// write fails, the message says what the system said, and the file stays.
TEST_F(HostileFilesToolTest, AUserWritingTheItPolicyFileIsToldPermissionDenied) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    ASSERT_EQ(0, Run({"get", "DisableAllUI"}).code);
    const std::string it = RunJson({"paths"}, 0)["it"].text;
    const std::string before = TsTestReadFile(it);
    ASSERT_FALSE(before.empty());
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    const std::string home = Path("users/" + alice.Name());
    ASSERT_TRUE(alice.MakeFolder(home, 0700));
    TsTestRunResult r = TsTestRunAs(&alice, {TsTestRunnableByOthers(ToolPath()), "set", "DisableAllUI", "1"},
                                    alice.Environment(home), m_strRoot, 30000);
    EXPECT_EQ(1, r.code) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "permission denied")) << r.err;
    EXPECT_EQ(before, TsTestReadFile(it));
}

}  // namespace
