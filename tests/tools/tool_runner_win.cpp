/*
 * Runs the tool through CreateProcessA, with NUL as input and both outputs in files. Start leaves
 * the process handle in m_hProcess, which Wait closes after a normal end; a time-out and the
 * destructor go through Kill.
 */
#include <windows.h>

#include "support/process.h"
#include "tool_runner.h"

namespace {
// CTest hands over the host's path; under Wine the host's root is drive Z:.
std::string WindowsPath(const std::string& path) {
    // Only a path that begins with a slash is changed: "/b/tool.exe" becomes "Z:\b\tool.exe".
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

HANDLE OpenCapture(const std::string& path) {
    // TRUE makes the handle inheritable; without it the child could not write to the file.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

ToolProcess::~ToolProcess() { Kill(); }

bool ToolProcess::Start(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile) {
    const std::string exe = WindowsPath(ToolPath());
    std::string commandLine = TsTestQuoteArgument(exe);
    for (const std::string& a : args) commandLine += " " + TsTestQuoteArgument(a);
    HANDLE out = OpenCapture(outFile);
    HANDLE err = OpenCapture(errFile);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    bool started = false;
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi = {};
        // CreateProcessA takes a writable command line, so it gets a copy of its own.
        std::string mutableLine = commandLine;
        if (CreateProcessA(exe.c_str(), &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            m_hProcess = pi.hProcess;
            started = true;
        }
    }
    // The child holds inherited copies, so this side closes its handles whether or not the start
    // succeeded.
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return started;
}

int ToolProcess::Wait(int timeoutMs) {
    if (!m_hProcess) return -1;
    if (WaitForSingleObject(m_hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        Kill();
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_hProcess, &code);
    CloseHandle(m_hProcess);
    // Cleared so that the destructor's Kill is not handed a handle that is already closed.
    m_hProcess = nullptr;
    return static_cast<int>(code);
}

void ToolProcess::Kill() { TsTestKillProcess(&m_hProcess); }
