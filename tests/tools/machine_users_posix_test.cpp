// The tool as the users of a shared machine run it: root installs into the
// sandbox root, then throwaway unprivileged users read, write and watch.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "support/process.h"
#include "support/session_bus.h"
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
    // A throwaway user (of that name, when given) with its passwd home made
    // in the sandbox, where the folder map keeps its entry.
    struct Person {
        TsTestUser user;
        std::string home;
        TsTestEnv env;
    };
    std::unique_ptr<Person> MakePerson(const std::string& name = std::string()) {
        auto p = std::make_unique<Person>();
        std::string why;
        EXPECT_TRUE(p->user.Create(&why, name)) << why;
        if (!p->user.Exists()) return nullptr;
        p->home = p->user.MappedHome();
        EXPECT_TRUE(p->user.MakeFolder(p->home, 0700));
        p->env = p->user.Environment(p->home);
        return p;
    }
    std::string PathsOfUser(const std::string& name, int* code = nullptr) {
        ToolResult r = Run({"--json", "paths", "--user", ShortHost() + "\\" + name});
        if (code) *code = r.code;
        JsonValue v;
        return JsonParse(r.out, &v) && v.type == JsonValue::TYPE_OBJECT ? v["user"].text : std::string();
    }
    TsTestRunResult As(const Person* p, const std::vector<std::string>& args, const TsTestEnv& env) {
        std::vector<std::string> argv = {ToolExe()};
        argv.insert(argv.end(), args.begin(), args.end());
        return TsTestRunAs(p ? &p->user : nullptr, argv, env, m_strRoot);
    }
    TsTestRunResult As(const Person& p, const std::vector<std::string>& args) { return As(&p, args, p.env); }
    TsTestRunResult Child(const Person& p, const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {TsTestSelfExe(), "--ts-child=" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        return TsTestRunAs(&p.user, argv, p.env, m_strRoot);
    }
    std::string UserFileOf(const Person& p) const { return p.home + "/.config/Tolvar/Wireless/Settings/Settings.ini"; }
};

TEST_F(MachineUsersTest, RootInstallsThenTwoPlainUsersReadWriteAndAreMapped) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    auto a = MakePerson();
    auto b = MakePerson();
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

    // A user whose passwd home is gone keeps no entry, and paths says so
    // instead of leaving it unsaid; no home is made for it.
    TsTestRemoveTree(a->home + "/.config");
    ASSERT_EQ(0, rename(a->home.c_str(), (a->home + ".gone").c_str()));
    TsTestEnv elsewhere = TsTestEnvSet(a->env, "XDG_CONFIG_HOME", (a->home + ".gone/.config").c_str());
    TsTestRunResult unmapped = As(a.get(), {"paths"}, elsewhere);
    EXPECT_EQ(0, unmapped.code) << unmapped.err;
    EXPECT_TRUE(Contains(unmapped.err, "your folder is not recorded in the per-user folder map")) << unmapped.err;
    EXPECT_FALSE(TsTestFileExists(a->home));
    EXPECT_FALSE(TsTestFileExists(m_strRoot + "/machine/var/lib/tolvar/FolderMap"));
}

// Whatever another user plants, or an entry naming a folder that is not the
// account's, the account's first run records its own entry and a service
// finds the account's own folder.
TEST_F(MachineUsersTest, NothingPlantedBlocksRedirectsOrPreemptsAnAccountsEntry) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    auto b = MakePerson();
    ASSERT_TRUE(b);
    // The world-writable folder an earlier version kept the map in, as an
    // upgraded machine may still have it.
    const std::string legacy = m_strRoot + "/machine/var/lib/tolvar/FolderMap";
    ASSERT_TRUE(TsTestMakeDirs(legacy));
    ASSERT_EQ(0, chmod(legacy.c_str(), 01777));
    ASSERT_TRUE(b->user.MakeFolder(b->home + "/trap", 0755));
    ASSERT_TRUE(TsTestMakeDirs(m_strRoot + "/home/.config/Tolvar/Wireless"));
    struct Case {
        const char* name;
        // Run as b (the planter) or, with "victim:", as the account itself;
        // $E: the account's entry text naming b's trap, $P: the legacy entry
        // file's path, $H: the account's home.
        const char* plant;
        bool byVictim;
    };
    const std::vector<Case> cases = {
        {"legacy plain file", "printf '%s' \"$E\" > \"$P\"", false},
        {"legacy link", "ln -s \"$T/entry\" \"$P\" && printf '%s' \"$E\" > \"$T/entry\"", false},
        {"legacy FIFO", "mkfifo \"$P\"", false},
        {"legacy 2 MB file", "head -c 2097152 /dev/zero > \"$P\"", false},
        {"entry naming another's folder",
         "mkdir -p \"$H/.config/Tolvar\" && printf '%s' \"$E\" > \"$H/.config/Tolvar/FolderMap.reg\"", true},
        {"entry naming root's folder",
         "mkdir -p \"$H/.config/Tolvar\" && printf '%s' \"$R\" > \"$H/.config/Tolvar/FolderMap.reg\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = MakePerson();
        ASSERT_TRUE(a);
        std::string legacyName = ShortHost() + "%5c" + a->user.Name();
        for (char& ch : legacyName) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        const std::string head = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tolvar\\Wireless\\Folders\\" +
                                 ShortHost() + "\\" + a->user.Name() + "]\n\"Path\"=\"";
        TsTestEnv env = c.byVictim ? a->env : b->env;
        env = TsTestEnvSet(env, "E", (head + b->home + "/trap/\"\n").c_str());
        env = TsTestEnvSet(env, "R", (head + m_strRoot + "/home/.config/Tolvar/Wireless/\"\n").c_str());
        env = TsTestEnvSet(env, "P", (legacy + "/" + legacyName).c_str());
        env = TsTestEnvSet(env, "T", (b->home + "/trap").c_str());
        env = TsTestEnvSet(env, "H", a->home.c_str());
        TsTestRunResult planted = TsTestRunAs(c.byVictim ? &a->user : &b->user, {"sh", "-c", c.plant}, env, m_strRoot);
        ASSERT_EQ(0, planted.code) << planted.err;

        // Before the account's first run: no folder that is not its own.
        int code = 0;
        EXPECT_EQ("", PathsOfUser(a->user.Name(), &code));
        EXPECT_EQ(1, code);
        // Its first run records its own entry, which a service then finds.
        TsTestRunResult first = As(*a, {"get", "HideTrayIcon"});
        EXPECT_EQ(0, first.code) << first.err;
        EXPECT_EQ("0\n", first.out);
        EXPECT_EQ(UserFileOf(*a), PathsOfUser(a->user.Name()));
        struct stat st;
        ASSERT_EQ(0, lstat((a->home + "/.config/Tolvar/FolderMap.reg").c_str(), &st));
        EXPECT_EQ(a->user.Uid(), st.st_uid);
    }
    // No one writes another account's entry.
    auto a = MakePerson();
    ASSERT_TRUE(a);
    TsTestRunResult r = Child(*b, "map_write", {ShortHost() + "\\" + a->user.Name(), b->home + "/trap/"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::to_string(ERROR_ACCESS_DENIED) + "\n", r.out);
    EXPECT_FALSE(TsTestFileExists(a->home + "/.config"));
    // Nor does root, for an account, by the registry: the hive never holds
    // an entry of this host's accounts.
    EXPECT_FALSE(TsTestRegSetString("Software\\Tolvar\\Wireless\\Folders\\" + ShortHost() + "\\" + a->user.Name(),
                                    "Path", b->home + "/trap/"));
    EXPECT_EQ("", PathsOfUser(a->user.Name()));
}

// Login names keep their case: two accounts differing only in it are two
// entries, each naming its own folder.
TEST_F(MachineUsersTest, AccountsWhoseNamesDifferInCaseHaveAnEntryEach) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    const std::string lower = TsTestUser::FreshName();
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    auto a = MakePerson(lower);
    auto b = MakePerson(upper);
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->home, b->home);
    for (Person* p : {a.get(), b.get()}) {
        TsTestRunResult r = As(*p, {"get", "HideTrayIcon"});
        EXPECT_EQ(0, r.code) << r.err;
    }
    EXPECT_EQ(UserFileOf(*a), PathsOfUser(lower));
    EXPECT_EQ(UserFileOf(*b), PathsOfUser(upper));
}

// An account removed and made again under its name (a new uid): the entry
// the old one left does not count, and the new one's first run replaces it.
TEST_F(MachineUsersTest, AnEntryOfARemovedAccountIsReplacedByTheNewAccountsOwn) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    const std::string name = TsTestUser::FreshName();
    auto old = MakePerson(name);
    ASSERT_TRUE(old);
    ASSERT_EQ(0, As(*old, {"get", "HideTrayIcon"}).code);
    ASSERT_EQ(UserFileOf(*old), PathsOfUser(name));
    const uid_t oldUid = old->user.Uid();
    const std::string home = old->home;
    // Holds the next uid, so the name's next account gets another.
    auto filler = MakePerson();
    ASSERT_TRUE(filler);
    old->user.Remove();
    auto fresh = std::make_unique<Person>();
    std::string why;
    ASSERT_TRUE(fresh->user.Create(&why, name)) << why;
    ASSERT_NE(oldUid, fresh->user.Uid());
    fresh->home = home;
    fresh->env = fresh->user.Environment(home);
    // The home handed over, folders and all, but for the old entry file.
    const std::string entry = home + "/.config/Tolvar/FolderMap.reg";
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        if (e.path().string() != entry) {
            ASSERT_TRUE(fresh->user.Own(e.path().string())) << e.path();
        }
    }
    ASSERT_TRUE(fresh->user.Own(home));
    struct stat st;
    ASSERT_EQ(0, lstat(entry.c_str(), &st));
    ASSERT_EQ(oldUid, st.st_uid);
    EXPECT_EQ("", PathsOfUser(name));

    ASSERT_EQ(0, As(*fresh, {"get", "HideTrayIcon"}).code);
    ASSERT_EQ(0, lstat(entry.c_str(), &st));
    EXPECT_EQ(fresh->user.Uid(), st.st_uid);
    EXPECT_EQ(UserFileOf(*fresh), PathsOfUser(name));
}

// Every entry below a folder with its type, owner and mode.
std::vector<std::string> Listing(const std::string& top) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) == 0) {
            lines.push_back(it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Without an installation root's programs make nothing machine-wide: no
// folder map, no common folder, nothing else below the machine root.
TEST_F(MachineUsersTest, WithoutAnInstallationRootsGetAndWatchLeaveTheMachineRootAsItWas) {
    TS_TEST_REQUIRE_ROOT();
    const std::string machine = m_strRoot + "/machine";
    auto machineListing = [&machine]() { return Listing(machine); };
    const std::vector<std::string> before = machineListing();
    const std::vector<std::vector<std::string>> commands = {
        {"get", "HideTrayIcon"}, {"get", "DisableAllUI"}, {"set", "HideTrayIcon", "1"}, {"paths"}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        ToolResult r = Run(args);
        EXPECT_TRUE(Contains(r.err, "no installation is recorded")) << r.err;
        EXPECT_EQ(before, machineListing());
    }
    // A watch, on a bus of its own, until it receives.
    SessionBus bus;
    ASSERT_TRUE(bus.Start(m_strRoot));
    const char* rootEnv = getenv("TOLVAR_ROOT");
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    const TsTestEnv env = {"HOME=" + Path("home"), "XDG_CONFIG_HOME=" + Path("home/.config"),
                           std::string("TOLVAR_ROOT=") + (rootEnv ? rootEnv : ""), "PATH=/usr/bin:/bin",
                           std::string("DBUS_SESSION_BUS_ADDRESS=") + (address ? address : "")};
    TsTestUserProcess watch;
    const std::string watchErr = Path("watch.err");
    ASSERT_TRUE(watch.Start(nullptr, {ToolExe(), "watch", "--count", "1"}, env, std::string(), watchErr));
    for (int i = 0; i < 6000 && !Contains(TsTestReadFile(watchErr), "watching"); ++i) usleep(10000);
    EXPECT_TRUE(Contains(TsTestReadFile(watchErr), "watching")) << TsTestReadFile(watchErr);
    watch.Kill();
    EXPECT_EQ(before, machineListing());
}

TEST_F(MachineUsersTest, EachUsersChangesAreAnnouncedOnTheirOwnBus) {
    TS_TEST_REQUIRE_ROOT();
    Install();
    auto a = MakePerson();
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
        plain = MakePerson();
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
                EXPECT_TRUE(Contains(said, m_strRoot + "/machine/var/lib/tolvar/HKLM.reg")) << said;
                EXPECT_TRUE(Contains(said, "tolvar-settings install")) << said;
            }
        }
    }
    EXPECT_EQ(TsTestFolderEntries(cwd), std::vector<std::string>{});
    EXPECT_EQ(topHadMaster, fs::exists("/Settings.ini"));
    EXPECT_EQ(topHadAdapters, fs::exists("/AutoImport"));
    EXPECT_FALSE(fs::exists(m_strRoot + "/machine/Settings.ini"));
}

}  // namespace
