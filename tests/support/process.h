// Child processes for multi-process tests: the test program starts itself
// again with --ts-child=NAME and runs the entry point registered under NAME.
// The child inherits the environment, so it shares the test's sandbox.
#ifndef TOLVAR_TESTS_SUPPORT_PROCESS_H
#define TOLVAR_TESTS_SUPPORT_PROCESS_H

#include <string>
#include <vector>

typedef int (*TsChildMain)(const std::vector<std::string>& args);

struct TsChildRegistrar {
    TsChildRegistrar(const char* name, TsChildMain entry);
};

// Defines a child entry point: TS_CHILD(name) { ...; return exit_code; }
#define TS_CHILD(name)                                                        \
    static int TsChild_##name(const std::vector<std::string>& args);          \
    static TsChildRegistrar ts_child_registrar_##name(#name, TsChild_##name); \
    static int TsChild_##name(const std::vector<std::string>& args)

#if defined(_WIN32)
// One argument quoted for a command line, so the C runtime of the program
// started splits it back into the same text.
std::string TsTestQuoteArgument(const std::string& arg);
// TerminateProcess, wait for the end and close; *process becomes null. Does
// nothing for a null handle.
void TsTestKillProcess(void** process);
#else
// Waits for the child *pid: its exit status, or -1 when a signal ended it or
// it still ran after timeoutMs (it is then killed, so a hang fails the test).
// *pid becomes -1 once the child is reaped.
int TsTestWaitPid(int* pid, int timeoutMs);
// SIGKILL and reap; *pid becomes -1. Does nothing for a pid of -1.
void TsTestKillPid(int* pid);
#endif

// Runs the child registered under name; -1 when none is.
int TsRunChild(const std::string& name, const std::vector<std::string>& args);

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // kills and reaps a child still running

    // Starts this test program as the child `name` with the given arguments.
    static ChildProcess Start(const std::string& name, const std::vector<std::string>& args = {});

    bool Started() const;
    // Waits for the end; the exit code, or -1 when it was killed or failed.
    int Wait();
    // Kills at once (SIGKILL / TerminateProcess) and reaps.
    void Kill();

private:
#if defined(_WIN32)
    void* m_hProcess = nullptr;
#else
    int m_nPid = -1;
#endif
};

#endif
