/*
 * Starts this program again with CreateProcessA and holds the process handle until Wait or Kill
 * closes it. A null handle means no child, so moved-from objects and a second Kill do nothing.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "support/process.h"

// Backslashes are counted and held back, because their meaning depends on whether a quote follows.
std::string TsTestQuoteArgument(const std::string& arg) {
    // An empty argument must be quoted or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\r\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote becomes three: two stand for the backslash, the third
            // escapes the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so a trailing run is doubled to keep it from being escaped.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_hProcess(other.m_hProcess) { other.m_hProcess = nullptr; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Kill();
        m_hProcess = other.m_hProcess;
        other.m_hProcess = nullptr;
    }
    return *this;
}

ChildProcess::~ChildProcess() { Kill(); }

ChildProcess ChildProcess::Start(const std::string& name, const std::vector<std::string>& args) {
    char self[MAX_PATH];
    ChildProcess child;
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    // A result of MAX_PATH means the path was cut off.
    if (n == 0 || n >= MAX_PATH) return child;
    std::string cmd = TsTestQuoteArgument(self) + " " + TsTestQuoteArgument("--ts-child=" + name);
    for (const auto& a : args) cmd += " " + TsTestQuoteArgument(a);
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return child;
    // The thread handle is not needed; the process handle stays open for waiting and the exit
    // code.
    CloseHandle(pi.hThread);
    child.m_hProcess = pi.hProcess;
    return child;
}

bool ChildProcess::Started() const { return m_hProcess != nullptr; }

int ChildProcess::Wait() {
    if (!m_hProcess) return -1;
    WaitForSingleObject(m_hProcess, INFINITE);
    DWORD code = 0;
    int result = GetExitCodeProcess(m_hProcess, &code) ? static_cast<int>(code) : -1;
    CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    return result;
}

void TsTestKillProcess(void** process) {
    if (!*process) return;
    TerminateProcess(*process, 137);
    // TerminateProcess returns before the process is gone, so wait until it has really ended.
    WaitForSingleObject(*process, INFINITE);
    CloseHandle(*process);
    *process = nullptr;
}

void ChildProcess::Kill() { TsTestKillProcess(&m_hProcess); }
