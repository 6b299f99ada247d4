/*
 * Gives each test its own temporary folder and supplies the file and registry helpers tests use.
 * SetUp creates the folder, hands it to the target's backend and resets faults; TearDown undoes
 * this in an order that removes the folder last. The file helpers report failure through their
 * results, while the registry helpers open and close a CRegApi key on each call.
 */
#include "support/sandbox.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "broadcast.h"
#include "registry.h"
#include "support/sandbox_backend.h"
#include "test_hooks.h"
#include "trace.h"

namespace fs = std::filesystem;

void SandboxTest::SetUp() {
    static std::atomic<int> counter{0};
    // The clock separates test processes and the counter separates tests in one process that get
    // the same tick.
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::ostringstream name;
    name << "tolvar-test-" << stamp << "-" << counter++;
    fs::path dir = fs::temp_directory_path() / name.str();
    fs::create_directories(dir);
    m_strRoot = dir.string();
    while (!m_strRoot.empty() && (m_strRoot.back() == '/' || m_strRoot.back() == '\\')) m_strRoot.pop_back();
    // The backend expects the folder to exist already.
    TsSandboxEnter(m_strRoot);
    TsFaultReset();
}

void SandboxTest::TearDown() {
    // Faults and hooks a test left set are cleared first, so they do not act on the cleanup below
    // or on the next test.
    TsFaultReset();
    TsSetBroadcastHook(nullptr);
    TsSetTraceHook(nullptr);
    TsSandboxLeave();
    TsTestRemoveTree(m_strRoot);
}

std::string SandboxTest::Path(const std::string& relative) const { return m_strRoot + TS_PATH_SEP_STR + relative; }

bool TsTestWriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is false when the open or the write failed; bytes still buffered are flushed
    // later, on destruction.
    return static_cast<bool>(out);
}

std::string TsTestReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TsTestFileExists(const std::string& path) {
    std::error_code ec;
    // With an error code, exists returns false on failure instead of throwing.
    return fs::exists(path, ec);
}

bool TsTestMakeDirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories returns false for a folder that already exists, so the result is taken
    // from what stands there now.
    return fs::is_directory(path, ec);
}

void TsTestRemoveTree(const std::string& path) {
    std::error_code ec;
    // Folders made read-only by a test must not keep their contents.
    TsSandboxMakeRemovable(path);
    fs::remove_all(path, ec);
}

// A missing file and an empty one both read as an empty string; m_bExisted tells them apart, so
// the destructor does not create a file that was never there.
TsTestPutBackFile::TsTestPutBackFile(const std::string& path)
    : m_strPath(path), m_strSaved(TsTestReadFile(path)), m_bExisted(TsTestFileExists(path)) {}

TsTestPutBackFile::~TsTestPutBackFile() {
    // Removing the tree also clears a folder the test put at this path, which would block the
    // write.
    TsTestRemoveTree(m_strPath);
    if (m_bExisted) TsTestWriteFile(m_strPath, m_strSaved);
}

bool TsTestRegSetString(const std::string& key, const std::string& name, const std::string& value) {
    CRegApi reg;
    unsigned long disposition = 0;
    // CreateKey opens or creates the key, and 0 means success.
    if (reg.CreateKey(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, disposition) != 0) return false;
    bool ok = reg.SetValue(name.c_str(), TS_REG_SZ, value.c_str()) == 0;
    reg.CloseKey();
    return ok;
}

bool TsTestRegSetDword(const std::string& key, const std::string& name, unsigned long value) {
    CRegApi reg;
    unsigned long disposition = 0;
    if (reg.CreateKey(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, disposition) != 0) return false;
    bool ok = reg.SetDWordValue(name.c_str(), value) == 0;
    reg.CloseKey();
    return ok;
}

std::string TsTestRegGetString(const std::string& key, const std::string& name) {
    CRegApi reg;
    if (reg.OpenKey(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS) != 0) return std::string();
    char buf[2048] = {0};
    std::string result;
    // A failed query leaves the result empty, the same as a missing key.
    if (reg.QueryValue(name.c_str(), buf, sizeof buf) == 0) result = buf;
    reg.CloseKey();
    return result;
}

void TsTestRegDeleteTree(const std::string& key) { CRegApi::DeleteKeyTree(HKEY_LOCAL_MACHINE, key.c_str()); }

bool TsTestWaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!TsTestFileExists(path)) {
        // The steady clock keeps the limit right when the system time changes.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::string> TsTestReadLines(const std::string& path) {
    std::istringstream in(TsTestReadFile(path));
    std::vector<std::string> lines;
    // A final LF adds no empty line: "a\nb\n" gives two lines. A CR before the LF stays in the
    // line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string TsTestUtf16(const std::string& ascii) {
    // "AB" becomes the bytes FF FE 41 00 42 00.
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}
