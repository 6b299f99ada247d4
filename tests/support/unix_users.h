// POSIX only: throwaway unprivileged users for tests of how the library
// behaves on a machine shared by several people. Creating users needs root;
// tests call TS_TEST_REQUIRE_ROOT() first and are skipped, saying so, when the
// test program runs as anyone else. Every user made here is removed again (by
// its holder, or by a later test program when the one that made it died).
#ifndef TOLVAR_TESTS_SUPPORT_UNIX_USERS_H
#define TOLVAR_TESTS_SUPPORT_UNIX_USERS_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

bool TsTestIsRoot();

#define TS_TEST_REQUIRE_ROOT()                                                                    \
    do {                                                                                          \
        if (!TsTestIsRoot()) GTEST_SKIP() << "needs root to create throwaway users with useradd"; \
    } while (0)

// NAME=VALUE entries; a process started here gets exactly these.
typedef std::vector<std::string> TsTestEnv;

// One throwaway user with its own group. The destructor kills every process
// the user still runs and deletes the user and the group.
class TsTestUser {
public:
    TsTestUser() = default;
    ~TsTestUser();
    TsTestUser(const TsTestUser&) = delete;
    TsTestUser& operator=(const TsTestUser&) = delete;

    // useradd of a fresh name, or of wanted (no home made, no login shell;
    // the passwd home is /home/<name>). False with the reason in *why when
    // useradd failed.
    bool Create(std::string* why, const std::string& wanted = std::string());
    // A name no account of this test program has had yet.
    static std::string FreshName();
    void Remove();

    bool Exists() const { return m_uUid != static_cast<uid_t>(-1); }
    const std::string& Name() const { return m_strName; }
    uid_t Uid() const { return m_uUid; }
    gid_t Gid() const { return m_uGid; }

    // Creates path and its missing parents (parents as root, 0755), then
    // hands path itself to the user with that mode.
    bool MakeFolder(const std::string& path, mode_t mode) const;
    // chown of one entry (not following a link) to the user.
    bool Own(const std::string& path) const;
    // The passwd home as the folder map finds it: relocated below
    // TOLVAR_ROOT, so a test can make it in its sandbox.
    std::string MappedHome() const;

    // The environment of a login of this user with that home: HOME,
    // XDG_CONFIG_HOME=<home>/.config, USER, LOGNAME, PATH, and TOLVAR_ROOT as
    // the test program has it. No XDG_RUNTIME_DIR and no session bus.
    TsTestEnv Environment(const std::string& home) const;

private:
    std::string m_strName;
    std::string m_strPasswdHome;
    uid_t m_uUid = static_cast<uid_t>(-1);
    gid_t m_uGid = static_cast<gid_t>(-1);
};

// env with NAME set to value (replacing an entry of that name), or removed
// when value is null.
TsTestEnv TsTestEnvSet(TsTestEnv env, const std::string& name, const char* value);

// The program itself when every user can run it, else a copy that every
// user can (made once, removed when the test program ends): a checkout in a
// private folder, as mktemp -d makes or root's home is, hides its build tree
// from everyone but root. TsTestUserProcess starts a user's program through
// it; a program named to a shell needs it by hand.
std::string TsTestRunnableByOthers(const std::string& program);

// The running test program, to start it again as another user with
// "--ts-child=NAME" (see process.h).
std::string TsTestSelfExe();

// A process started as a user (or as root when the user is null), stdin from
// /dev/null, stdout and stderr into the given files (created by root, 0644;
// /dev/null when empty). The destructor kills one still running.
class TsTestUserProcess {
public:
    TsTestUserProcess() = default;
    ~TsTestUserProcess();
    TsTestUserProcess(TsTestUserProcess&& other) noexcept;
    TsTestUserProcess& operator=(TsTestUserProcess&& other) noexcept;
    TsTestUserProcess(const TsTestUserProcess&) = delete;
    TsTestUserProcess& operator=(const TsTestUserProcess&) = delete;

    bool Start(const TsTestUser* user, const std::vector<std::string>& argv, const TsTestEnv& env,
               const std::string& outFile = std::string(), const std::string& errFile = std::string(),
               const std::string& workFolder = "/");
    int Pid() const { return m_nPid; }
    bool Running();
    // The exit status; -1 when it was killed by a signal, or had not ended
    // within timeoutMs (it is then killed, so a hang fails the test).
    int Wait(int timeoutMs);
    void Kill();

private:
    int m_nPid = -1;
};

struct TsTestRunResult {
    int code = -1;  // exit status; -1 when killed, timed out or not started
    std::string out;
    std::string err;
};

// Runs argv as the user (root when null) to its end, within timeoutMs, with
// its output captured in files below captureFolder (which must exist).
TsTestRunResult TsTestRunAs(const TsTestUser* user, const std::vector<std::string>& argv, const TsTestEnv& env,
                            const std::string& captureFolder, int timeoutMs = 60000);

#endif
