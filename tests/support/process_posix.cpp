/*
 * Starts this program again with fork and execv, and ends children with waitpid and SIGKILL. The
 * pid marks ownership: once a child is reaped it becomes -1, so a later Kill, also the
 * destructor's, does nothing and cannot hit a process that got the same number.
 */
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

int TsTestWaitPid(int* pid, int timeoutMs) {
    if (*pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so the loop can check the deadline between
        // sleeps.
        pid_t r = waitpid(*pid, &status, WNOHANG);
        if (r == *pid) {
            *pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || std::chrono::steady_clock::now() > deadline) {
            TsTestKillPid(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TsTestKillPid(int* pid) {
    // kill treats 0 and -1 as groups of processes, so such values must not reach it.
    if (*pid <= 0) return;
    kill(*pid, SIGKILL);
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    *pid = -1;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_nPid(other.m_nPid) { other.m_nPid = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Kill();
        m_nPid = other.m_nPid;
        other.m_nPid = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() { Kill(); }

ChildProcess ChildProcess::Start(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s;
    argv_s.push_back("/proc/self/exe");
    argv_s.push_back("--ts-child=" + name);
    for (const auto& a : args) argv_s.push_back(a);
    std::vector<char*> argv;
    // These pointers look into argv_s, which must not change from here on.
    for (auto& s : argv_s) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    char self[4096];
    // readlink writes no terminating NUL; the spare byte leaves room for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ChildProcess child;
    if (n <= 0) return child;
    self[n] = '\0';
    pid_t pid = fork();
    if (pid == 0) {
        execv(self, argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed execv
        // thus shows as exit code 127, with Started still true.
        _exit(127);
    }
    child.m_nPid = pid > 0 ? pid : -1;
    return child;
}

bool ChildProcess::Started() const { return m_nPid > 0; }

int ChildProcess::Wait() {
    if (m_nPid <= 0) return -1;
    int status = 0;
    while (waitpid(m_nPid, &status, 0) < 0) {
    }
    m_nPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Kill() { TsTestKillPid(&m_nPid); }
