// Runs the real tolvar-settings program from the tests, with its output
// captured in files of the test's sandbox.
#ifndef TOLVAR_TESTS_TOOLS_TOOL_RUNNER_H
#define TOLVAR_TESTS_TOOLS_TOOL_RUNNER_H

#include <string>
#include <vector>

// The program under test, from --tool=PATH on the test program's command line.
void SetToolPath(const std::string& path);
const std::string& ToolPath();

struct ToolResult {
    int code = -1;  // exit status; -1 when it could not start or was killed
    std::string out;
    std::string err;
};

// A started tool process. The destructor kills one still running.
class ToolProcess {
public:
    ToolProcess() = default;
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    ~ToolProcess();

    // Output goes to the two files, which are created anew.
    bool Start(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile);
    // The exit status, or -1 when it had not ended within the time-out (it is
    // then killed, so a hang fails the test instead of stopping it).
    int Wait(int timeoutMs);
    void Kill();
#if !defined(_WIN32)
    // SIGINT or SIGTERM, as a user or a service manager would send it.
    void Signal(int signal);
#endif

private:
#if defined(_WIN32)
    void* m_hProcess = nullptr;
#else
    int m_nPid = -1;
#endif
};

// Runs to the end (generous time-out) and collects both outputs.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& captureFolder);

#endif
