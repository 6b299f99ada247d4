/*
 * Creates throwaway accounts with useradd, starts programs under them and cleans up both. Create
 * puts the test program's pid into the passwd comment field, by which a later run recognises and
 * deletes the accounts of a dead one. Starting a process resolves the program, copies it below
 * /tmp if others cannot run it, forks, gives up root in the child and execs; Running, Wait and
 * Kill then work on the stored pid. One mutex serialises account changes within this process, and
 * clashes with other processes are retried.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "posix_root.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/unix_users.h"

namespace {

const char kCommentPrefix[] = "tolvar-test pid=";
const char kSystemPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// useradd and userdel lock the account files; test programs running side by
// side take turns within the process, and retry when another process holds
// them.
std::mutex g_mtxAccounts;

// The exec calls used here do not search PATH, so a bare name is looked up in the fixed system
// list. A name found nowhere comes back unchanged, and the failure shows at the exec.
std::string Resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    std::string paths = kSystemPath;
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        std::string candidate = paths.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return program;
}

// Runs an account tool as root; the exit status, -1 when it did not run.
int RunTool(const std::vector<std::string>& words, std::string* err) {
    // The tool's stderr goes to a file, not a pipe, so it can write any amount while the parent
    // just waits. Unlinked at once, the file vanishes with its last descriptor.
    char errName[] = "/tmp/tolvar-accounts-XXXXXX";
    int errFd = mkstemp(errName);
    if (errFd < 0) return -1;
    unlink(errName);
    std::vector<std::string> copy = words;
    copy[0] = Resolve(copy[0]);
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDWR);
        dup2(in, 0);
        dup2(in, 1);
        dup2(errFd, 2);
        execv(argv[0], argv.data());
        // _exit skips the atexit handlers inherited from the test program, one of which deletes
        // the copies folder that the parent still uses.
        _exit(127);
    }
    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (err) {
        err->clear();
        // The child shared this file offset, so it stands at the end of what the tool wrote.
        lseek(errFd, 0, SEEK_SET);
        char buf[512];
        ssize_t n;
        while ((n = read(errFd, buf, sizeof buf)) > 0) err->append(buf, static_cast<size_t>(n));
    }
    close(errFd);
    if (pid <= 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Retries while another process holds the account files (useradd: 1 "cannot
// lock", 10 "cannot update group file"; userdel: 1, 10 likewise).
int RunAccountTool(const std::vector<std::string>& words, std::string* err) {
    int code = -1;
    // Up to 100 tries with 50 ms between them, about 5 seconds plus the tool's own time; after
    // that the caller gets the last lock code.
    for (int attempt = 0; attempt < 100; ++attempt) {
        code = RunTool(words, err);
        if (code != 1 && code != 10) return code;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return code;
}

std::vector<pid_t> ProcessesOf(uid_t uid) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (struct dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // Drops entries that are not wholly a number, such as "self" or "meminfo".
        if (!end || *end != '\0' || pid <= 0) continue;
        struct stat st;
        std::string path = std::string("/proc/") + entry->d_name;
        // The owner of /proc/<pid> tells whose process it is. One that ended since readdir fails
        // the stat and is left out.
        if (stat(path.c_str(), &st) == 0 && st.st_uid == uid) found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

void KillEveryProcessOf(uid_t uid) {
    // Scans again after each round, because a process may fork between scan and kill, and a killed
    // one stays listed until it is reaped. Gives up silently after 200 rounds, about 2 seconds.
    for (int round = 0; round < 200; ++round) {
        std::vector<pid_t> pids = ProcessesOf(uid);
        if (pids.empty()) return;
        for (pid_t pid : pids) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Users left by a test program that died before removing them.
void RemoveStaleUsers() {
    std::vector<std::pair<std::string, uid_t>> stale;
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
        // Field 4 is the comment: "tsu4d2_0:x:1001:1001:tolvar-test pid=1234:..." yields 1234
        // below. The - 1 leaves out the array's terminating null.
        if (fields.size() < 5 || fields[4].compare(0, sizeof kCommentPrefix - 1, kCommentPrefix) != 0) continue;
        long pid = strtol(fields[4].c_str() + sizeof kCommentPrefix - 1, nullptr, 10);
        // Signal 0 only probes. Any error but ESRCH, such as EPERM, still means that the process
        // exists, so its account is kept; so is one whose pid now belongs to another program.
        if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        stale.emplace_back(fields[0], static_cast<uid_t>(strtoul(fields[2].c_str(), nullptr, 10)));
    }
    // Removal waits until the list is complete, since userdel rewrites the file read above.
    for (const auto& user : stale) {
        KillEveryProcessOf(user.second);
        RunAccountTool({"userdel", user.first}, nullptr);
    }
}

// Whether every user can run the program at path: each folder on the way
// lets others search it, and the file lets others execute it. Root passes
// those checks whatever the modes say, so they are read off the modes.
bool OthersCanRun(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
    // Walks up from the file: for /a/b/prog it checks /a/b, then /a, and stops before the root
    // folder.
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        if (stat(path.substr(0, slash).c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

// The folder for copies of programs that other users must run, made once per
// test program (0755 in /tmp) and removed when it ends; one left by a test
// program that died is removed by the next.
const char kCopiesName[] = "tolvar-test-programs-";
std::string g_strCopiesFolder;

void RemoveCopiesFolder() {
    if (!g_strCopiesFolder.empty()) TsTestRemoveTree(g_strCopiesFolder);
}

void RemoveStaleCopiesFolders() {
    DIR* tmp = opendir("/tmp");
    if (!tmp) return;
    const std::string prefix = kCopiesName;
    while (struct dirent* entry = readdir(tmp)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // strtol stops at the dash: "tolvar-test-programs-1234-Ab12Cd" gives 1234.
        const long pid = strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        TsTestRemoveTree("/tmp/" + name);
    }
    closedir(tmp);
}

// Called in the forked child, hence plain write instead of stdio. Short writes are continued; an
// error drops the rest.
void WriteAllOrIgnore(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

bool TsTestIsRoot() { return geteuid() == 0; }

// Copies are made once per program and kept until the test program ends.
std::string TsTestRunnableByOthers(const std::string& program) {
    if (OthersCanRun(program)) return program;
    static std::mutex mutex;
    static std::map<std::string, std::string> copies;
    std::lock_guard<std::mutex> guard(mutex);
    auto found = copies.find(program);
    if (found != copies.end()) return found->second;
    if (g_strCopiesFolder.empty()) {
        RemoveStaleCopiesFolders();
        std::string folder = std::string("/tmp/") + kCopiesName + std::to_string(getpid()) + "-XXXXXX";
        // On a failure here or below the caller gets the original path, and whether it starts
        // depends on what the user can reach.
        if (!mkdtemp(&folder[0]) || chmod(folder.c_str(), 0755) != 0) return program;
        g_strCopiesFolder = folder;
        atexit(RemoveCopiesFolder);
    }
    // The number keeps programs of the same name apart: /x/tool and /y/tool become 0-tool and
    // 1-tool. Without a slash, npos + 1 wraps to 0 and the whole name is used.
    const std::string copy =
        g_strCopiesFolder + "/" + std::to_string(copies.size()) + "-" + program.substr(program.rfind('/') + 1);
    std::ifstream in(program, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    // Closing flushes, so the test below sees late write errors too; Linux also refuses to execute
    // a file still open for writing.
    out.close();
    if (!in || !out || chmod(copy.c_str(), 0755) != 0) return program;
    copies[program] = copy;
    return copy;
}

TsTestUser::~TsTestUser() { Remove(); }

std::string TsTestUser::FreshName() {
    static std::atomic<unsigned> counter{0};
    char name[32];
    // With pid 1234 the first name is tsu4d2_0, the next tsu4d2_1. The atomic counter keeps
    // concurrent calls apart.
    snprintf(name, sizeof name, "tsu%x_%u", static_cast<unsigned>(getpid()), counter++);
    return name;
}

bool TsTestUser::Create(std::string* why, const std::string& wanted) {
    // Must come before the lock: Remove takes the same mutex, which is not recursive.
    Remove();
    std::lock_guard<std::mutex> guard(g_mtxAccounts);
    static std::once_flag staleOnce;
    // Runs under the mutex held here, as RemoveStaleUsers calls the account tools without locking.
    std::call_once(staleOnce, RemoveStaleUsers);
    const std::string fresh = wanted.empty() ? FreshName() : wanted;
    const char* name = fresh.c_str();
    const std::string comment = kCommentPrefix + std::to_string(getpid());
    std::string err;
    // A home of its own in the passwd entry (never made here): the folder
    // map keeps each account's entry there.
    int code = RunAccountTool(
        {"useradd", "-M", "-U", "-d", "/home/" + fresh, "-s", "/usr/sbin/nologin", "-c", comment, name}, &err);
    if (code != 0) {
        if (why) *why = "useradd " + std::string(name) + " answered " + std::to_string(code) + ": " + err;
        return false;
    }
    struct passwd* entry = getpwnam(name);
    if (!entry) {
        if (why) *why = std::string("useradd made no passwd entry for ") + name;
        RunAccountTool({"userdel", name}, nullptr);
        return false;
    }
    // Copied at once, because getpwnam returns static storage that a later call may overwrite. The
    // uid is set on success alone, so Exists() stays false after every failure above.
    m_strName = name;
    m_strPasswdHome = entry->pw_dir ? entry->pw_dir : "";
    m_uUid = entry->pw_uid;
    m_uGid = entry->pw_gid;
    return true;
}

void TsTestUser::Remove() {
    if (!Exists()) return;
    std::lock_guard<std::mutex> guard(g_mtxAccounts);
    // Processes go first: userdel refuses an account that is still in use, and a later account
    // could be given the same uid.
    KillEveryProcessOf(m_uUid);
    RunAccountTool({"userdel", m_strName}, nullptr);
    m_strName.clear();
    m_uUid = static_cast<uid_t>(-1);
    m_uGid = static_cast<gid_t>(-1);
}

std::string TsTestUser::MappedHome() const { return TsMachinePath(m_strPasswdHome.c_str()); }

bool TsTestUser::MakeFolder(const std::string& path, mode_t mode) const {
    if (!Exists() || !TsTestMakeDirs(path)) return false;
    // chmod sets the exact mode, whatever the umask made of it at creation.
    return Own(path) && chmod(path.c_str(), mode) == 0;
}

bool TsTestUser::Own(const std::string& path) const { return Exists() && lchown(path.c_str(), m_uUid, m_uGid) == 0; }

TsTestEnv TsTestUser::Environment(const std::string& home) const {
    TsTestEnv env;
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("USER=" + m_strName);
    env.push_back("LOGNAME=" + m_strName);
    env.push_back(std::string("PATH=") + kSystemPath);
    const char* root = getenv("TOLVAR_ROOT");
    if (root) env.push_back(std::string("TOLVAR_ROOT=") + root);
    return env;
}

TsTestEnv TsTestEnvSet(TsTestEnv env, const std::string& name, const char* value) {
    // The "=" belongs to the match, so setting HOME leaves an entry like HOME_X=1 alone.
    const std::string prefix = name + "=";
    for (auto it = env.begin(); it != env.end();) {
        if (it->compare(0, prefix.size(), prefix) == 0) {
            it = env.erase(it);
        } else {
            ++it;
        }
    }
    // An empty value still adds "NAME="; null alone removes the entry.
    if (value) env.push_back(prefix + value);
    return env;
}

std::string TsTestSelfExe() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    // readlink does not terminate its result; the byte kept free above makes room for this.
    self[n] = '\0';
    return self;
}

TsTestUserProcess::~TsTestUserProcess() { Kill(); }

TsTestUserProcess::TsTestUserProcess(TsTestUserProcess&& other) noexcept : m_nPid(other.m_nPid) { other.m_nPid = -1; }

TsTestUserProcess& TsTestUserProcess::operator=(TsTestUserProcess&& other) noexcept {
    if (this != &other) {
        // Without this the process held so far would run on with no owner.
        Kill();
        m_nPid = other.m_nPid;
        other.m_nPid = -1;
    }
    return *this;
}

bool TsTestUserProcess::Start(const TsTestUser* user, const std::vector<std::string>& argvIn, const TsTestEnv& envIn,
                              const std::string& outFile, const std::string& errFile, const std::string& workFolder) {
    Kill();
    if (argvIn.empty() || (user && !user->Exists())) return false;
    std::vector<std::string> words = argvIn;
    words[0] = Resolve(words[0]);
    if (user) words[0] = TsTestRunnableByOthers(words[0]);
    // Everything that allocates is done before the fork. argv and envp point into words and
    // envCopy, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = envIn;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const uid_t uid = user ? user->Uid() : 0;
    const gid_t gid = user ? user->Gid() : 0;

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent may have threads.
        int in = open("/dev/null", O_RDONLY);
        // Opened while still root, so the user needs no right to write in the capture folder.
        int out =
            outFile.empty() ? open("/dev/null", O_WRONLY) : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err =
            errFile.empty() ? open("/dev/null", O_WRONLY) : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child reports its own failures as exit codes: 126 for these files, 125 for the
        // change of user, 124 for the work folder, 127 for the exec. Start has returned true by
        // then, so they surface in Wait.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Closes the originals of the three copies above and whatever else the test program had
        // open, which the user's program must not inherit.
        close_range(3, ~0U, 0);
        if (user) {
            // The order matters: after setuid the process may no longer change its groups.
            // setgroups drops root's supplementary groups, which would otherwise stay in force.
            if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || getuid() != uid) {
                WriteAllOrIgnore(2, "cannot become the test user\n");
                _exit(125);
            }
        }
        // Happens as the user, who must therefore be able to enter the folder.
        if (chdir(workFolder.c_str()) != 0) _exit(124);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    m_nPid = pid > 0 ? pid : -1;
    return m_nPid > 0;
}

bool TsTestUserProcess::Running() {
    if (m_nPid <= 0) return false;
    int status = 0;
    pid_t r = waitpid(m_nPid, &status, WNOHANG);
    // The process has been reaped, so its pid may be reused and is forgotten. Its exit status is
    // lost here; a test that needs it calls Wait instead.
    if (r == m_nPid) {
        m_nPid = -1;
        return false;
    }
    return r == 0;
}

int TsTestUserProcess::Wait(int timeoutMs) { return TsTestWaitPid(&m_nPid, timeoutMs); }

void TsTestUserProcess::Kill() { TsTestKillPid(&m_nPid); }

TsTestRunResult TsTestRunAs(const TsTestUser* user, const std::vector<std::string>& argv, const TsTestEnv& env,
                            const std::string& captureFolder, int timeoutMs) {
    static std::atomic<unsigned> counter{0};
    // The counter gives runs sharing a folder separate files: run0.out, then run1.out.
    const std::string stem = captureFolder + "/run" + std::to_string(counter++);
    TsTestRunResult result;
    TsTestUserProcess process;
    if (!process.Start(user, argv, env, stem + ".out", stem + ".err")) return result;
    result.code = process.Wait(timeoutMs);
    result.out = TsTestReadFile(stem + ".out");
    result.err = TsTestReadFile(stem + ".err");
    unlink((stem + ".out").c_str());
    unlink((stem + ".err").c_str());
    return result;
}
