// Store snapshots on Windows: the kept bytes go into a copy beside the store,
// made as a profile batch makes its copy (the store's attributes included),
// which is then flushed and renamed over the store in one step.
#include <windows.h>

#include "atomic_file_win.h"
#include "store_snapshot.h"
#include "watch_receiver.h"

namespace {

// Gives the copy exactly the kept bytes.
bool Overwrite(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) &&
                                written == bytes.size());
    ok = ok && SetEndOfFile(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

}  // namespace

BOOL CStoreSnapshot::Restore() {
    if (!m_bKept) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    m_bKept = false;
    bool done = false;
    if (m_bMissing) {
        done = DeleteFileA(m_strFile.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    } else {
        std::shared_ptr<TsStoreCopy> copy = TsStoreCopyMake(m_strFile, nullptr);
        done = copy && Overwrite(TsStoreCopyPath(*copy), m_strBytes) && TsStoreCopyReplace(copy.get());
    }
    const DWORD error = GetLastError();
    if (done) TsNoteStoreWritten(m_strFile.c_str());
    SetLastError(error);
    return done ? TRUE : FALSE;
}
