// The tool as the users of a shared machine run it: root installs into the
// sandbox root, then throwaway unprivileged users read, write and watch.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "support/process.h"
#include "support/unix_users.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
const int kLivenessMs = 60000;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tool by its absolute path: the users' processes start in "/".
std::string ToolExe() { return fs::absolute(ToolPath()).string(); }

std::string ShortHost() {
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    char* dot = strchr(host, '.');
    if (dot) *dot = '\0';
    return host;
}

// Writes a folder map entry or a machine-wide value through the registry
// layer, as any program of the user could; prints the result code.
//   map_write DOMAIN\NAME FOLDER | machine_write NAME VALUE
TS_CHILD(map_write) {
    if (args.size() != 2) return 2;
    CRegApi reg;
    unsigned long disposition = 0;
    long rc = reg.CreateKey(HKEY_LOCAL_MACHINE, ("Software\\Tolvar\\Wireless\\Folders\\" + args[0]).c_str(), 0,
                            KEY_ALL_ACCESS, disposition);
    if (rc == 0) rc = reg.SetValue("Path", TS_REG_SZ, args[1].c_str());
    printf("%ld\n", rc);
    return 0;
}

TS_CHILD(machine_write) {
    if (args.size() != 2) return 2;
    CRegApi reg;
    long rc = reg.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Tolvar\\Wireless\\", KEY_ALL_ACCESS);
    if (rc == 0) rc = reg.SetValue(args[0].c_str(), TS_REG_SZ, args[1].c_str());
    printf("%ld\n", rc);
    return 0;
}

class MachineUsersTest : public ToolTest {
protected:
    // A throwaway user with a home of its own in the sandbox.
    struct Person {
        TsTestUser user;
        std::string home;
        TsTestEnv env;
    };
    std::unique_ptr<Person> MakePerson(const std::string& label) {
        auto p = std::make_unique<Person>();
        std::string why;
        EXPECT_TRUE(p->user.Create(&why)) << why;
        if (!p->user.Exists()) return nullptr;
        p->home = Path("home-" + label);
        EXPECT_TRUE(p->user.MakeFolder(p->home, 0700));
        p->env = p->user.Environment(p->home);
        return p;
    }
    TsTestRunResult As(const Person* p, const std::vector<std::string>& args, const TsTestEnv& env) {
        std::vector<std::string> argv = {ToolExe()};
        argv.insert(argv.end(), args.begin(), args.end());
        return TsTestRunAs(p ? &p->user : nullptr, argv, env, root_);
    }
    TsTestRunResult As(const Person& p, const std::vector<std::string>& args) { return As(&p, args, p.env); }
    TsTestRunResult Child(const Person& p, const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TsTestSelfExe(), "--ts-child=" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        return TsTestRunAs(&p.user, argv, p.env, root_);
    }
    std::string UserFileOf(const Person& p) const { return p.home + "/.config/Tolvar/Wireless/Settings/Settings.ini"; }
};

TEST_F(MachineUsersTest, RootInstallsThenTwoPlainUsersReadWriteAndAreMapped) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    auto a = MakePerson("a");
    auto b = MakePerson("b");
    ASSERT_TRUE(a && b);

    // Each user's first read: the master copy is there for them, and the IT
    // policy holds its defaults, with nothing to write in root's folders.
    for (Person* p : {a.get(), b.get()}) {
        SCOPED_TRACE(p->user.Name());
        TsTestRunResult r = As(*p, {"get", "HideTrayIcon"});
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ("0\n", r.out);
        r = As(*p, {"get", "CacheCredentials"});
        EXPECT_EQ(0, r.code) << r.err;
        EXPECT_EQ("1\n", r.out);
        struct stat st;
        ASSERT_EQ(0, stat(UserFileOf(*p).c_str(), &st));
        EXPECT_EQ(p->user.Uid(), st.st_uid);
    }
    // Writes stay each user's own.
    ASSERT_EQ(0, As(*a, {"set", "HideTrayIcon", "1"}).code);
    ASSERT_EQ(0, As(*b, {"set", "ImportPath", "/b/import"}).code);
    EXPECT_EQ("1\n", As(*a, {"get", "HideTrayIcon"}).out);
    EXPECT_EQ("0\n", As(*b, {"get", "HideTrayIcon"}).out);
    EXPECT_EQ("/b/import\n", As(*b, {"get", "ImportPath"}).out);
    EXPECT_EQ("C:\n", As(*a, {"get", "ImportPath"}).out);

    // Root, as a service would, finds each user's file through the map.
    for (Person* p : {a.get(), b.get()}) {
        JsonValue v = RunJson({"paths", "--user", ShortHost() + "\\" + p->user.Name()}, 0);
        EXPECT_EQ(UserFileOf(*p), v["user"].text);
    }
    ToolResult none = Run({"paths", "--user", ShortHost() + "\\nobody-here"});
    EXPECT_EQ(1, none.code);
    EXPECT_TRUE(Contains(none.err, "no folder is recorded for")) << none.err;

    // A plain user's install names the path and the system's reason.
    TsTestRunResult denied = As(*a, {"install", "--bin-dir", Path("prog2/bin"), "--install-dir", Path("prog2")});
    EXPECT_EQ(1, denied.code);
    EXPECT_TRUE(Contains(
        denied.err, "cannot create the bin folder " + Path("prog2/bin") + ": " + Path("prog2") + ": permission denied"))
        << denied.err;
    ASSERT_TRUE(a->user.MakeFolder(Path("own"), 0755));
    denied = As(*a, {"install", "--bin-dir", Path("own/bin"), "--install-dir", Path("own")});
    EXPECT_EQ(1, denied.code);
    EXPECT_TRUE(Contains(denied.err, "/machine/var/lib/tolvar/HKLM.reg: permission denied")) << denied.err;
    EXPECT_FALSE(Contains(denied.err, "registry error")) << denied.err;

    // No user writes another's entry, nor any machine-wide value.
    TsTestRunResult r = Child(*a, "map_write", {ShortHost() + "\\" + b->user.Name(), a->home + "/"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::to_string(ERROR_ACCESS_DENIED) + "\n", r.out);
    r = Child(*a, "machine_write", {"BinDir", a->home});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_NE("0\n", r.out);
    EXPECT_EQ(UserFileOf(*b), RunJson({"paths", "--user", ShortHost() + "\\" + b->user.Name()}, 0)["user"].text);
    EXPECT_EQ(BinDir(), TsTestRegGetString("Software\\Tolvar\\Wireless", "BinDir"));

    // An installation older than the map's folder: a user's entry cannot be
    // recorded, and paths says so instead of leaving it unsaid.
    TsTestRemoveTree(root_ + "/machine/var/lib/tolvar/FolderMap");
    TsTestRunResult unmapped = As(*a, {"paths"});
    EXPECT_EQ(0, unmapped.code) << unmapped.err;
    EXPECT_TRUE(Contains(unmapped.err, "your folder is not recorded in the per-user folder map")) << unmapped.err;
    EXPECT_FALSE(TsTestFileExists(root_ + "/machine/var/lib/tolvar/FolderMap"));
}

TEST_F(MachineUsersTest, AnEntryPlantedForAnotherUserIsNotTrusted) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    auto a = MakePerson("a");
    auto b = MakePerson("b");
    ASSERT_TRUE(a && b);
    // b plants a's entry before a ever ran, pointing at a folder of b's.
    const std::string mapFolder = root_ + "/machine/var/lib/tolvar/FolderMap";
    std::string planted = ShortHost() + "%5c" + a->user.Name();
    for (char& c : planted) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders\\" + ShortHost() +
                             "\\" + a->user.Name() + "]\n\"Path\"=\"" + b->home + "/trap/\"\n";
    TsTestRunResult r = TsTestRunAs(
        &b->user, {"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", text, mapFolder + "/" + planted}, b->env, root_);
    ASSERT_EQ(0, r.code) << r.err;
    ToolResult lookup = Run({"paths", "--user", ShortHost() + "\\" + a->user.Name()});
    EXPECT_EQ(1, lookup.code) << lookup.out;
    EXPECT_FALSE(Contains(lookup.out, "trap")) << lookup.out;
    // a's own reads still work from a's own folder.
    EXPECT_EQ("0\n", As(*a, {"get", "HideTrayIcon"}).out);
    EXPECT_TRUE(TsTestFileExists(UserFileOf(*a)));
}

TEST_F(MachineUsersTest, EachUsersChangesAreAnnouncedOnTheirOwnBus) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    auto a = MakePerson("a");
    ASSERT_TRUE(a);
    // a's session bus, run by a, as a login would start it.
    const std::string address = "unix:path=" + a->home + "/bus";
    TsTestUserProcess bus;
    ASSERT_TRUE(
        bus.Start(&a->user, {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address}, a->env));
    const TsTestEnv withBus = TsTestEnvSet(a->env, "DBUS_SESSION_BUS_ADDRESS", address.c_str());
    ASSERT_TRUE(TsTestWaitForFile(a->home + "/bus"));

    TsTestUserProcess watch;
    const std::string watchOut = Path("watch.out");
    const std::string watchErr = Path("watch.err");
    ASSERT_TRUE(watch.Start(&a->user, {ToolExe(), "--json", "watch", "--count", "2"}, withBus, watchOut, watchErr));
    // It says so once it receives.
    for (int i = 0; i < 6000 && !Contains(TsTestReadFile(watchErr), "watching"); ++i) usleep(10000);
    ASSERT_TRUE(Contains(TsTestReadFile(watchErr), "watching")) << TsTestReadFile(watchErr);

    TsTestRunResult set = As(a.get(), {"--json", "set", "HideTrayIcon", "1"}, withBus);
    ASSERT_EQ(0, set.code) << set.err;
    JsonValue v;
    ASSERT_TRUE(JsonParse(set.out, &v)) << set.out;
    EXPECT_TRUE(v["announced"].boolean) << set.out;
    EXPECT_EQ(0, watch.Wait(kLivenessMs)) << TsTestReadFile(watchErr);
    // The user's first write provisioned the file (999), then announced.
    const std::string seen = TsTestReadFile(watchOut);
    EXPECT_TRUE(Contains(seen, "\"wParam\":999")) << seen;
    EXPECT_TRUE(Contains(seen, "\"wParam\":407")) << seen;

    // Without a bus the same change is made and said to be unannounced.
    TsTestRunResult quiet = As(*a, {"--json", "set", "HideTrayIcon", "0"});
    ASSERT_EQ(0, quiet.code) << quiet.err;
    ASSERT_TRUE(JsonParse(quiet.out, &v)) << quiet.out;
    EXPECT_FALSE(v["announced"].boolean);
    EXPECT_TRUE(Contains(quiet.err, "not announced")) << quiet.err;
}

TEST_F(MachineUsersTest, WithoutAnInstallationNothingIsWrittenOutsideTheSandbox) {
    // Root is the caller that could write anywhere; a plain user too when
    // this program may make one. Each runs once from "/" and once from a
    // folder of the sandbox, where relative store paths would land.
    std::unique_ptr<Person> plain;
    if (TsTestIsRoot()) {
        plain = MakePerson("p");
        ASSERT_TRUE(plain);
    }
    const bool topHadMaster = fs::exists("/Settings.ini");
    const bool topHadAdapters = fs::exists("/AutoImport");
    const std::string cwd = Path("cwd");
    ASSERT_TRUE(TsTestMakeDirs(cwd));
    ASSERT_EQ(0, chmod(cwd.c_str(), 0777));
    const char* rootEnv = getenv("TOLVAR_ROOT");
    const TsTestEnv selfEnv = {"HOME=" + Path("home"), "XDG_CONFIG_HOME=" + Path("home/.config"),
                               std::string("TOLVAR_ROOT=") + (rootEnv ? rootEnv : ""), "PATH=/usr/bin:/bin"};
    std::vector<const Person*> callers = {nullptr};
    if (plain) callers.push_back(plain.get());
    const std::vector<std::vector<std::string>> commands = {
        {"get", "HideTrayIcon"}, {"set", "HideTrayIcon", "1"}, {"set", "PowerMode", "2"}, {"list"}, {"paths"}};
    int run = 0;
    for (const Person* p : callers) {
        for (const std::string& folder : {std::string("/"), cwd}) {
            for (const std::vector<std::string>& args : commands) {
                SCOPED_TRACE(args[0] + (p ? " as a plain user" : " as the caller") + " in " + folder);
                std::vector<std::string> argv = {ToolExe()};
                argv.insert(argv.end(), args.begin(), args.end());
                const std::string out = Path("run" + std::to_string(run) + ".out");
                const std::string err = Path("run" + std::to_string(run++) + ".err");
                TsTestUserProcess proc;
                ASSERT_TRUE(proc.Start(p ? &p->user : nullptr, argv, p ? p->env : selfEnv, out, err, folder));
                const int code = proc.Wait(kLivenessMs);
                const std::string said = TsTestReadFile(err);
                if (args[0] == "get" || args[0] == "set") {
                    EXPECT_EQ(1, code) << said;
                }
                EXPECT_TRUE(Contains(said, "no installation is recorded")) << said;
                EXPECT_TRUE(Contains(said, root_ + "/machine/var/lib/tolvar/HKLM.reg")) << said;
                EXPECT_TRUE(Contains(said, "tolvar-settings install")) << said;
            }
        }
    }
    EXPECT_EQ(TsTestFolderEntries(cwd), std::vector<std::string>{});
    EXPECT_EQ(topHadMaster, fs::exists("/Settings.ini"));
    EXPECT_EQ(topHadAdapters, fs::exists("/AutoImport"));
    EXPECT_FALSE(fs::exists(root_ + "/machine/Settings.ini"));
}

}  // namespace
