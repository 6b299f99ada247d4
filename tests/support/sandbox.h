// Every test runs in a throwaway sandbox: a fresh temporary folder that also
// stands for the machine (POSIX: TOLVAR_ROOT, HOME and XDG_CONFIG_HOME point
// into it; Windows: the suite's registry key is removed before and after).
#ifndef TOLVAR_TESTS_SUPPORT_SANDBOX_H
#define TOLVAR_TESTS_SUPPORT_SANDBOX_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pathsep.h"

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // m_strRoot joined with a relative path (separators of the target).
    std::string Path(const std::string& relative) const;

    std::string m_strRoot;  // the sandbox folder, no trailing separator
};

// True when the Windows test program runs under Wine, whose profile functions
// differ from Windows in a few documented ways; false on POSIX.
bool TsTestRunningUnderWine();

// Waits until the file exists (a child process's signal); false after a
// liveness limit of 60 s, long enough for a loaded machine, short enough
// that a deadlock fails the test instead of hanging it.
bool TsTestWaitForFile(const std::string& path);
// The file's lines, split at LF.
std::vector<std::string> TsTestReadLines(const std::string& path);

// Plain file helpers for tests (binary, whole file).
bool TsTestWriteFile(const std::string& path, const std::string& bytes);
std::string TsTestReadFile(const std::string& path);  // empty when missing
bool TsTestFileExists(const std::string& path);
bool TsTestMakeDirs(const std::string& path);
// The names in a folder, sorted, without "." and ".."; empty when the folder
// cannot be read. Windows: as FindFirstFileA gives them, in the system's code
// page, so a double-byte name reads as the library wrote it.
std::vector<std::string> TsTestFolderEntries(const std::string& folder);
// ASCII text as a file saved as "Unicode": the UTF-16LE byte-order mark, then
// each character in two bytes.
std::string TsTestUtf16(const std::string& ascii);
void TsTestRemoveTree(const std::string& path);

// A file a test changes beyond the sandbox (on Windows the IT-tool file lives
// in the machine's common data folder): what stood at the path when this was
// made is put back when it ends, whatever the test left there removed.
class TsTestPutBackFile {
public:
    explicit TsTestPutBackFile(const std::string& path);
    ~TsTestPutBackFile();

private:
    TsTestPutBackFile(const TsTestPutBackFile&) = delete;
    TsTestPutBackFile& operator=(const TsTestPutBackFile&) = delete;

    std::string m_strPath;
    std::string m_strSaved;
    bool m_bExisted;
};

// Registry helpers (HKEY_LOCAL_MACHINE), through the library's own layer.
bool TsTestRegSetString(const std::string& key, const std::string& name, const std::string& value);
bool TsTestRegSetDword(const std::string& key, const std::string& name, unsigned long value);
std::string TsTestRegGetString(const std::string& key, const std::string& name);  // empty when missing
void TsTestRegDeleteTree(const std::string& key);

#endif
