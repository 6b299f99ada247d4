// Profile functions over the project's INI engine: each call reads the whole
// file once, and a write replaces it atomically, so no reader ever sees a
// half-written store.
#include <atomic>
#include <string>

#include "atomic_file_posix.h"
#include "ini_engine.h"
#include "profile.h"

namespace {

std::atomic<bool> g_batchRowByRow{false};

// A store file as the engine sees it.
struct StoreText {
    bool readable = false;  // read whole (a missing file is not)
    bool missing = false;   // did not exist
    bool utf16 = false;     // UTF-16LE with its mark: text holds it as UTF-8
    bool exact = true;      // the text converts back to the same bytes
    std::string bytes;
    std::string decoded;

    std::string_view Text() const { return utf16 ? std::string_view(decoded) : std::string_view(bytes); }
};

void LoadStore(const char* file, StoreText* store) {
    store->readable = TsReadWholeFile(file, &store->bytes, &store->missing);
    store->utf16 = store->readable && TsIniIsUtf16(store->bytes);
    store->exact = store->utf16 ? TsIniFromUtf16(store->bytes, &store->decoded) : true;
}

// Whether an edit of that text may be taken: the names and the value pass the
// engine's check, the store can be written back as it was read (a file that
// exists but cannot be read must not be overwritten with a file holding only
// this one key), and a UTF-16LE store can hold the new text.
bool CanEdit(const StoreText& store, const char* section, const char* key, const char* value) {
    if (!TsIniCanWrite(section, key, value)) return false;
    if (!store.readable && !store.missing) return false;
    if (!store.exact) return false;
    if (store.utf16) {
        std::string scratch;
        if (!TsIniToUtf16(std::string(section) + key + value, &scratch)) return false;
    }
    return true;
}

// The bytes that hold text in the store's encoding.
std::string Encode(const StoreText& store, const std::string& text) {
    if (!store.utf16) return text;
    std::string bytes;
    TsIniToUtf16(text, &bytes);
    return bytes;
}

// Writes the edited text of a store back (nothing when no byte changed).
bool SaveStore(const char* file, const StoreText& store, const std::string& edited) {
    if (!store.missing && edited == store.Text()) return true;
    return TsAtomicReplace(file, Encode(store, edited));
}

DWORD StringFrom(std::string_view text, bool found, const char* section, const char* key, const char* defaultText,
                 char* buffer, DWORD size) {
    std::string_view value;
    if (!found || !TsIniFind(text, section, key, &value)) value = TsIniCookDefault(defaultText);
    return TsIniCopyOut(value, buffer, size);
}

bool NamesGiven(const char* section, const char* key, const char* file) { return section && key && file && *file; }

}  // namespace

DWORD TsGetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* file) {
    if (!NamesGiven(section, key, file)) return static_cast<DWORD>(nDefault);
    StoreText store;
    LoadStore(file, &store);
    std::string_view value;
    DWORD result = static_cast<DWORD>(nDefault);
    if (store.readable && TsIniFind(store.Text(), section, key, &value) && TsIniParseInt(value, &result)) {
        return result;
    }
    return static_cast<DWORD>(nDefault);
}

DWORD TsGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                                const char* file) {
    if (!buffer || size == 0) return 0;
    StoreText store;
    const bool named = NamesGiven(section, key, file);
    if (named) LoadStore(file, &store);
    return StringFrom(store.Text(), named && store.readable, section, key, defaultText, buffer, size);
}

BOOL TsWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    if (!value || !NamesGiven(section, key, file)) return FALSE;
    if (!TsIniCanWrite(section, key, value)) return FALSE;
    StoreText store;
    LoadStore(file, &store);
    if (!CanEdit(store, section, key, value)) return FALSE;
    std::string edited(store.Text());
    if (!TsIniSet(&edited, section, key, value)) return FALSE;
    return SaveStore(file, store, edited) ? TRUE : FALSE;
}

CProfileBatch::CProfileBatch(const char* file) : m_strFile(file ? file : "") {}

// The file is read at the first call, so a batch made and never used costs
// nothing.
void CProfileBatch::Load() {
    if (m_bLoaded) return;
    m_bLoaded = true;
    if (m_strFile.empty()) return;
    StoreText store;
    LoadStore(m_strFile.c_str(), &store);
    m_bUtf16 = store.utf16;
    m_bWritable = (store.readable || store.missing) && store.exact;
    // A file that cannot be read reads as missing and takes no edit.
    if (store.readable) m_strText.assign(store.Text());
}

DWORD CProfileBatch::GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                               DWORD size) {
    if (g_batchRowByRow.load()) {
        return TsGetPrivateProfileString(section, key, defaultText, buffer, size, m_strFile.c_str());
    }
    if (!buffer || size == 0) return 0;
    const bool named = NamesGiven(section, key, m_strFile.c_str());
    if (named) Load();
    return StringFrom(m_strText, named, section, key, defaultText, buffer, size);
}

BOOL CProfileBatch::WriteString(const char* section, const char* key, const char* value) {
    if (g_batchRowByRow.load()) return TsWritePrivateProfileString(section, key, value, m_strFile.c_str());
    if (!value || !NamesGiven(section, key, m_strFile.c_str())) return FALSE;
    if (!TsIniCanWrite(section, key, value)) return FALSE;
    Load();
    if (!m_bWritable) return FALSE;
    StoreText store;
    store.readable = true;
    store.utf16 = m_bUtf16;
    if (!CanEdit(store, section, key, value)) return FALSE;
    const size_t sizeBefore = m_strText.size();
    std::string before;
    if (!m_bChanged) before = m_strText;
    if (!TsIniSet(&m_strText, section, key, value)) return FALSE;
    if (!m_bChanged) m_bChanged = m_strText.size() != sizeBefore || m_strText != before;
    return TRUE;
}

bool CProfileBatch::PendingBytes(std::string* bytes) {
    if (g_batchRowByRow.load()) return false;
    Load();
    if (!m_bWritable) return false;
    StoreText store;
    store.utf16 = m_bUtf16;
    *bytes = Encode(store, m_strText);
    return true;
}

BOOL CProfileBatch::Commit() {
    if (g_batchRowByRow.load() || !m_bChanged) return TRUE;
    StoreText store;
    store.utf16 = m_bUtf16;
    if (!TsAtomicReplace(m_strFile, Encode(store, m_strText))) return FALSE;
    m_bChanged = false;
    return TRUE;
}

void TsProfileBatchTestRowByRow(bool rowByRow) { g_batchRowByRow.store(rowByRow); }
