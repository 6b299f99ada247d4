// A privileged program and an environment it cannot trust: root run with a
// TOLVAR_ROOT or per-user folder that a user owns, and a setuid-root program
// that a user starts with an environment pointing at the user's own tree.
// The user's tree holds an installation whose IT policy says DisableAllUI=1
// and OpenAdhocNetworking=1, and a per-user file with HideTrayIcon=1; the
// machine's values are 0.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "TolvarSettings.h"
#include "locations/data_folders.h"
#include "posix_root.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/unix_users.h"
#include "test_hooks.h"
#include "trace.h"

namespace {

namespace fs = std::filesystem;
const int kLivenessMs = 60000;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What a program of the suite would act on: where it looks and the three
// flags, each as "<result>/<value>" (value -1 when the read failed).
TS_CHILD(read_flags) {
    (void)args;
    // A setuid program is not dumpable, which the leak checker of a
    // sanitized build needs to look at itself at exit.
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    CDataFolders folders(nullptr, nullptr);
    std::string user, it;
    folders.GetUserSettingsFile(user);
    folders.GetItSettingsFile(it);
    printf("secure=%lu root=%s\nuser=%s\nit=%s\n", getauxval(AT_SECURE), TsMachinePath("").c_str(), user.c_str(),
           it.c_str());
    CTolvarSettings settings;
    for (TOLVAR_SETTING id : {SETTING_DISABLE_ALL_UI, SETTING_OPEN_ADHOC_NETWORKING, SETTING_HIDE_TRAY_ICON}) {
        int value = -1;
        long rc = settings.GetSetting(id, &value);
        printf("%d=%ld/%d\n", static_cast<int>(id), rc, rc == 0 ? value : -1);
    }
    return 0;
}

std::vector<std::string> g_vecTraced;
std::mutex g_mtxTraced;
void Record(DWORD, DWORD, DWORD, const char* text, DWORD, DWORD, DWORD) {
    std::lock_guard<std::mutex> guard(g_mtxTraced);
    g_vecTraced.push_back(text);
}

// Every entry below a folder with its type, owner, mode, size and time.
std::vector<std::string> Listing(const std::string& top) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0) continue;
        lines.push_back(it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class UntrustedEnvironmentTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        TsSetTraceHook(Record);
        std::lock_guard<std::mutex> guard(g_mtxTraced);
        g_vecTraced.clear();
    }
    void TearDown() override {
        TsSetTraceHook(nullptr);
        SandboxTest::TearDown();
    }
    std::string Traced() {
        std::lock_guard<std::mutex> guard(g_mtxTraced);
        std::string all;
        for (const std::string& t : g_vecTraced) all += t + "\n";
        return all;
    }

    // An installation below machine and a per-user file below home with the
    // given flag value, made by root; handed to owner when given.
    void MakeTree(const std::string& top, const char* value, const TsTestUser* owner) {
        const std::string machine = top + "/machine";
        const std::string bin = machine + "/opt/tolvar/bin";
        ASSERT_TRUE(TsTestMakeDirs(bin));
        ASSERT_TRUE(TsTestMakeDirs(machine + "/var/lib/tolvar"));
        ASSERT_TRUE(
            TsTestWriteFile(machine + "/var/lib/tolvar/HKLM.reg",
                            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless]\r\n\"BinDir\"=\"" + bin +
                                "\"\r\n\"InstallDir\"=\"" + machine + "/opt/tolvar/\"\r\n"));
        ASSERT_TRUE(TsTestMakeDirs(machine + "/var/lib/Tolvar/Wireless/Settings"));
        ASSERT_TRUE(TsTestWriteFile(machine + "/var/lib/Tolvar/Wireless/Settings/ItSttngs.ini",
                                    std::string("[IT_SETTINGS]\r\nDisableAllUI=") + value +
                                        "\r\n[CHICKEN_BITS]\r\nOpenAdhocNetworking=" + value + "\r\n"));
        ASSERT_TRUE(TsTestMakeDirs(top + "/home/.config/Tolvar/Wireless/Settings"));
        ASSERT_TRUE(TsTestWriteFile(top + "/home/.config/Tolvar/Wireless/Settings/Settings.ini",
                                    std::string("[KDA]\r\nHideTrayIcon=") + value + "\r\n"));
        if (!owner) return;
        ASSERT_TRUE(owner->Own(top));
        for (const auto& e : fs::recursive_directory_iterator(top)) {
            ASSERT_TRUE(owner->Own(e.path().string()));
        }
    }
    TsTestEnv EnvFor(const TsTestUser& user, const std::string& top) {
        TsTestEnv env = user.Environment(top + "/home");
        env = TsTestEnvSet(env, "TOLVAR_ROOT", (top + "/machine").c_str());
        // A sanitized build's leak check cannot trace a setuid process.
        return TsTestEnvSet(env, "ASAN_OPTIONS", "detect_leaks=0");
    }
};

std::string Flags(const std::string& said) {
    std::string flags;
    for (const char* id : {"421=", "433=", "407="}) {
        size_t at = said.find(std::string("\n") + id);
        flags += at == std::string::npos ? std::string("?") : said.substr(at + 1, said.find('\n', at + 1) - at - 1);
        flags += ' ';
    }
    return flags;
}

// Root's own program with a user's TOLVAR_ROOT, or a user's per-user folder:
// what lies below them is not read, nor is anything written there, and the
// trace says why. The user's own program reads the same tree.
TEST_F(UntrustedEnvironmentTest, RootReadsNothingBelowARootOrFolderAUserOwns) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    // The machine (the sandbox root) has its installation with the values 0.
    MakeTree(m_strRoot, "0", nullptr);
    setenv("TOLVAR_ROOT", (m_strRoot + "/machine").c_str(), 1);
    const std::string tree = Path("alices-tree");
    MakeTree(tree, "1", &alice);

    // Alice's program reads her tree: the values are there to be read.
    TsTestRunResult hers = TsTestRunAs(&alice, {TsTestRunnableByOthers(TsTestSelfExe()), "--ts-child=read_flags"},
                                       EnvFor(alice, tree), m_strRoot, kLivenessMs);
    ASSERT_EQ(0, hers.code) << hers.err;
    EXPECT_EQ("421=0/1 433=0/1 407=0/1 ", Flags("\n" + hers.out)) << hers.out;

    struct Case {
        const char* name;
        const char* variable;
        std::string value;
        std::string refusal;  // what the trace says
        std::string flags;    // what root reads instead
    };
    const std::vector<Case> cases = {
        // No hive, so no installation: no IT-policy file either, and the
        // flags answer as a machine without an installation does.
        {"TOLVAR_ROOT", "TOLVAR_ROOT", tree + "/machine", "refusing TOLVAR_ROOT " + tree + "/machine: ", ""},
        // The machine's IT policy; the per-user store is not Alice's file.
        {"XDG_CONFIG_HOME", "XDG_CONFIG_HOME", tree + "/home/.config",
         "refusing the per-user folder " + tree + "/home/.config: ", "421=0/0 433=0/0 "},
        // A folder still to be made below one of hers counts as hers.
        {"HOME", "HOME", tree, "refusing the per-user folder " + tree + "/.config: ", "421=0/0 433=0/0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = Listing(tree);
        const std::string saved = getenv(c.variable) ? getenv(c.variable) : "";
        const std::string savedXdg = getenv("XDG_CONFIG_HOME");
        if (std::string(c.variable) == "HOME") unsetenv("XDG_CONFIG_HOME");
        setenv(c.variable, c.value.c_str(), 1);
        {
            std::lock_guard<std::mutex> guard(g_mtxTraced);
            g_vecTraced.clear();
        }
        CTolvarSettings settings;
        std::string flags;
        for (TOLVAR_SETTING id : {SETTING_DISABLE_ALL_UI, SETTING_OPEN_ADHOC_NETWORKING, SETTING_HIDE_TRAY_ICON}) {
            int value = -1;
            long rc = settings.GetSetting(id, &value);
            EXPECT_FALSE(rc == 0 && value == 1) << id;
            flags += std::to_string(static_cast<int>(id)) + "=" + std::to_string(rc) + "/" +
                     std::to_string(rc == 0 ? value : -1) + " ";
        }
        if (!c.flags.empty()) {
            EXPECT_EQ(c.flags, flags.substr(0, c.flags.size()));
        }
        const std::string traced = Traced();
        EXPECT_TRUE(Contains(traced, c.refusal)) << traced;
        EXPECT_TRUE(Contains(traced, "owned by " + alice.Name())) << traced;
        setenv(c.variable, saved.c_str(), 1);
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
        EXPECT_EQ(before, Listing(tree));
    }
}

// A setuid-root copy of a program, started by a user whose TOLVAR_ROOT,
// XDG_CONFIG_HOME and HOME point at the user's tree: it runs as root on the
// machine's own locations, as though the variables were not there. It runs
// in a mount namespace of its own whose /run, /var/lib and /root are empty,
// so what it makes as root there goes with the namespace.
TEST_F(UntrustedEnvironmentTest, ASetuidProgramIgnoresTheEnvironmentItWasStartedWith) {
    TS_TEST_REQUIRE_ROOT();
    TsTestUser alice;
    std::string why;
    ASSERT_TRUE(alice.Create(&why)) << why;
    const std::string tree = Path("alices-tree");
    MakeTree(tree, "1", &alice);
    const std::vector<std::string> before = Listing(tree);

    const std::string probe = Path("setuid-probe");
    fs::copy_file(TsTestSelfExe(), probe);
    ASSERT_EQ(0, chown(probe.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(probe.c_str(), 04755));
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs(probe.c_str(), &vfs));
    if (vfs.f_flag & ST_NOSUID) GTEST_SKIP() << probe << " lies on a file system mounted nosuid";
    for (std::string folder = m_strRoot; folder.size() > 1; folder = folder.substr(0, folder.rfind('/'))) {
        struct stat st;
        ASSERT_EQ(0, stat(folder.c_str(), &st));
        if ((st.st_mode & 01) == 0) {
            ASSERT_EQ(0, chmod(folder.c_str(), st.st_mode | 0711));
        }
    }

    const TsTestEnv env = EnvFor(alice, tree);
    std::vector<std::string> argv = {probe, "--ts-child=read_flags"};
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    for (std::string& e : envCopy) cenv.push_back(&e[0]);
    cenv.push_back(nullptr);
    const std::string outFile = Path("setuid.out");
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    const uid_t uid = alice.Uid();
    const gid_t gid = alice.Gid();
    int pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only system calls between fork and exec.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(120);
        for (const char* folder : {"/run", "/var/lib", "/root"}) {
            if (mount("tmpfs", folder, "tmpfs", 0, "mode=0755") != 0) _exit(121);
        }
        if (dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(122);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(123);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(124);
    }
    close(out);
    const int code = TsTestWaitPid(&pid, kLivenessMs);
    const std::string said = TsTestReadFile(outFile);
    ASSERT_EQ(0, code) << said;
    // Root's own folders, the machine's stores: none of the user's values.
    EXPECT_TRUE(Contains(said, "secure=1 root=\n")) << said;
    EXPECT_TRUE(Contains(said, "user=/root/.config/Tolvar/Wireless/Settings/Settings.ini\n")) << said;
    EXPECT_TRUE(Contains(said, "it=/var/lib/Tolvar/Wireless/Settings/ItSttngs.ini\n")) << said;
    // Without an installation on the machine the reads fail as they do
    // there; whatever they answer, never the user's 1.
    for (const char* flag : {"421=0/1", "433=0/1", "407=0/1"}) EXPECT_FALSE(Contains(said, flag)) << said;
    EXPECT_FALSE(Contains(said, tree)) << said;
    EXPECT_EQ(before, Listing(tree));
}

}  // namespace
