/*
 * Runs the tool through fork and execv, with input from /dev/null and both outputs in files. Start
 * stores the process id in m_nPid, and Wait, Kill and Signal work on it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/process.h"
#include "tool_runner.h"

ToolProcess::~ToolProcess() { Kill(); }

bool ToolProcess::Start(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    std::vector<std::string> words;
    words.push_back(ToolPath());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into words, which must stay unchanged until execv has used them.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        // The child can report failure only by its exit status: Start has returned true, and Wait
        // gives 126 or 127.
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    m_nPid = pid > 0 ? pid : -1;
    return m_nPid > 0;
}

int ToolProcess::Wait(int timeoutMs) { return TsTestWaitPid(&m_nPid, timeoutMs); }

void ToolProcess::Kill() { TsTestKillPid(&m_nPid); }

void ToolProcess::Signal(int signal) {
    if (m_nPid > 0) kill(m_nPid, signal);
}
