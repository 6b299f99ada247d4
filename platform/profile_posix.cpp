// Profile functions over the project's INI engine: a read takes the whole
// file (or its cached copy, see below), and a write replaces it atomically, so
// no reader ever sees a half-written store.
//
// The read cache keeps the last text of a few files with the identity of the
// file it came from: device, inode, size, modification and change times to the
// nanosecond. Every read stats the file and uses the copy only when all of
// these are unchanged. Timestamps are coarse
// (the kernel stamps files from a clock that ticks every few milliseconds, some
// file systems keep whole seconds) and inode numbers are reused after a
// rename, so a file whose change or modification time lies within one tick of
// the moment it was read could still change without its identity changing: such
// a copy is never trusted, and the file is read again (git's "racy" index
// rule). A hand edit by any other program changes the change time, which no
// program can set back, so it is seen at the next read. A replaced file has a
// change time after the trusted copy was read (the rename stamps it), so its
// identity differs even when its inode number and size are those of the old
// one: the identity alone keeps the cache right, and nothing outside the
// store's own folder is needed for it (an earlier version also kept a change
// counter in a memory-mapped file of the machine's lock folder, which a full
// file system turned into SIGBUS).
//
// Every file is read through TsReadPlainFile's rules: never waiting on a FIFO
// or device, plain files only, at most kTsMaxFileBytes. A store that breaks
// them reads as unreadable (its keys missing) and takes no write.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atomic_file_posix.h"
#include "file_identity_posix.h"
#include "ini_engine.h"
#include "profile.h"
#include "profile_cache_posix.h"
#include "scoped_posix.h"
#include "test_hooks.h"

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

// Sets what follows from the bytes just read (or not read).
void Decode(StoreText* store) {
    store->utf16 = store->readable && TsIniIsUtf16(store->bytes);
    store->exact = store->utf16 ? TsIniFromUtf16(store->bytes, &store->decoded) : true;
}

// errno tells why a store that exists was not read.
void LoadStore(const char* file, StoreText* store) {
    struct stat st;
    store->readable = TsReadWholeFile(file, &store->bytes, &store->missing, &st);
    const int error = errno;
    Decode(store);
    errno = error;
}

// Whether an edit of that text may be taken: the names and the value pass the
// engine's check, the store can be written back as it was read (a file that
// exists but cannot be read must not be overwritten with a file holding only
// this one key), and a UTF-16LE store can hold the new text.
// When not, errno says why: what the read met, EINVAL for refused names or
// values, EILSEQ for text the store's encoding cannot keep.
bool CanEdit(const StoreText& store, const char* section, const char* key, const char* value) {
    if (!TsIniCanWrite(section, key, value)) {
        errno = EINVAL;
        return false;
    }
    // errno still holds the read's failure.
    if (!store.readable && !store.missing) return false;
    if (!store.exact) {
        errno = EILSEQ;
        return false;
    }
    // Each piece on its own: joined, "\xc3" and "\xa9" would pass as one
    // character that neither of them is.
    if (store.utf16 && !TsIniCanWriteUtf16(section, key, value)) {
        errno = EILSEQ;
        return false;
    }
    return true;
}

// ---- the read cache ----------------------------------------------------------

struct CachedLookup {
    std::string section, key;  // as the caller spelled them
    bool found = false;
    size_t valueBegin = 0, valueSize = 0;  // into the text
};

struct CachedStore {
    std::string path;
    TsFileIdentity identity;
    bool trusted = false;
    StoreText store;
    std::vector<CachedLookup> lookups;
};

const size_t kCachedFiles = 8;
const size_t kCachedLookups = 64;

std::mutex g_cacheMutex;
std::vector<std::unique_ptr<CachedStore>> g_cache;  // most recently filled last

void ForgetLocked(const char* file) {
    for (size_t i = 0; i < g_cache.size(); ++i) {
        if (g_cache[i]->path == file) {
            g_cache.erase(g_cache.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// The cached copy of file, valid now, refilled when it is not. Null when the
// file cannot be read (it then reads as missing). Called with the mutex held.
//
// A trusted copy is checked with one stat of the path, and a hit costs
// nothing more. Otherwise (no copy, a copy not trusted, or a changed file)
// the file is opened, its identity taken from the descriptor and the bytes
// read from it, so they are never older than the identity they are kept
// with: a change after the fstat at worst makes the next read fetch them
// again.
CachedStore* ValidStoreLocked(const char* file) {
    CachedStore* entry = nullptr;
    for (auto& e : g_cache) {
        if (e->path == file) entry = e.get();
    }
    struct stat st;
    if (entry && entry->trusted) {
        if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
            ForgetLocked(file);
            return nullptr;
        }
        if (entry->identity == TsFileIdentity(st)) return entry;
    }

    // Taken before the file is opened: whatever the bytes read next hold is
    // at least as new as this moment.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int fd = -1;
    if (TsOpenPlainFile(file, &fd, &st) != TS_READ_OK) {
        ForgetLocked(file);
        return nullptr;
    }
    if (!entry) {
        if (g_cache.size() >= kCachedFiles) g_cache.erase(g_cache.begin());
        g_cache.push_back(std::make_unique<CachedStore>());
        entry = g_cache.back().get();
        entry->path = file;
    }
    entry->lookups.clear();
    StoreText& store = entry->store;
    store.missing = false;
    {
        const TsUniqueFd owned(fd);
        store.readable = TsReadRegularFd(fd, static_cast<size_t>(st.st_size), &store.bytes);
    }
    if (!store.readable) {
        ForgetLocked(file);
        return nullptr;
    }
    Decode(&store);
    entry->identity = TsFileIdentity(st);
    entry->trusted = TsSettledBefore(st, now);
    return entry;
}

// The cooked value of section/key from the cache (copied out, since the copy
// may be refilled by the next caller). False when missing or unreadable.
bool CachedFind(const char* file, const char* section, const char* key, std::string* value) {
    std::lock_guard<std::mutex> hold(g_cacheMutex);
    CachedStore* entry = ValidStoreLocked(file);
    if (!entry) return false;
    const std::string_view text = entry->store.Text();
    for (const CachedLookup& l : entry->lookups) {
        if (l.section == section && l.key == key) {
            if (l.found) value->assign(text.substr(l.valueBegin, l.valueSize));
            return l.found;
        }
    }
    if (entry->lookups.size() >= kCachedLookups) entry->lookups.clear();
    CachedLookup l;
    l.section = section;
    l.key = key;
    std::string_view found;
    l.found = TsIniFind(text, section, key, &found);
    if (l.found) {
        l.valueBegin = static_cast<size_t>(found.data() - text.data());
        l.valueSize = found.size();
        value->assign(found);
    }
    entry->lookups.push_back(std::move(l));
    return entry->lookups.back().found;
}

bool ReplaceStore(const char* file, const std::string& bytes) {
    if (!TsAtomicReplace(file, bytes)) return false;
    TsProfileCacheNoteReplaced(file);
    return true;
}

// Replaces file with text in the store's encoding. Text with no UTF-16 form
// leaves the file as it is: a cut conversion would drop what follows.
bool SaveText(const char* file, bool utf16, const std::string& text) {
    if (!utf16) return ReplaceStore(file, text);
    std::string bytes;
    if (!TsIniToUtf16(text, &bytes)) {
        errno = EILSEQ;
        return false;
    }
    return ReplaceStore(file, bytes);
}

DWORD StringFrom(std::string_view text, bool found, const char* section, const char* key, const char* defaultText,
                 char* buffer, DWORD size) {
    std::string_view value;
    if (!found || !TsIniFind(text, section, key, &value)) value = TsIniCookDefault(defaultText);
    return TsIniCopyOut(value, buffer, size);
}

bool NamesGiven(const char* section, const char* key, const char* file) { return section && key && file && *file; }

}  // namespace

void TsProfileCacheNoteReplaced(const char* file) {
    std::lock_guard<std::mutex> hold(g_cacheMutex);
    ForgetLocked(file);
}

DWORD TsGetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* file) {
    if (!NamesGiven(section, key, file)) return static_cast<DWORD>(nDefault);
    std::string value;
    DWORD result = static_cast<DWORD>(nDefault);
    if (CachedFind(file, section, key, &value) && TsIniParseInt(value, &result)) return result;
    return static_cast<DWORD>(nDefault);
}

DWORD TsGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                                const char* file) {
    if (!buffer || size == 0) return 0;
    std::string value;
    if (NamesGiven(section, key, file) && CachedFind(file, section, key, &value)) {
        return TsIniCopyOut(value, buffer, size);
    }
    return TsIniCopyOut(TsIniCookDefault(defaultText), buffer, size);
}

BOOL TsWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
    if (!value || !NamesGiven(section, key, file) || !TsIniCanWrite(section, key, value)) {
        errno = EINVAL;
        return FALSE;
    }
    StoreText store;
    LoadStore(file, &store);
    if (!CanEdit(store, section, key, value)) return FALSE;
    // Edited where it was read: the text is not needed once edited.
    bool changed;
    if (store.utf16) {
        if (!TsIniSetUtf16(&store.bytes, section, key, value, &changed)) {
            errno = EILSEQ;
            return FALSE;
        }
        return !changed || ReplaceStore(file, store.bytes) ? TRUE : FALSE;
    }
    if (!TsIniSet(&store.bytes, section, key, value, &changed)) {
        errno = EINVAL;
        return FALSE;
    }
    // A write that changes no byte leaves the file alone.
    if (!changed && !store.missing) return TRUE;
    return ReplaceStore(file, store.bytes) ? TRUE : FALSE;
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
    if (!m_bWritable) m_nLoadError = store.exact ? errno : EILSEQ;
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
    if (!value || !NamesGiven(section, key, m_strFile.c_str()) || !TsIniCanWrite(section, key, value)) {
        errno = EINVAL;
        return FALSE;
    }
    Load();
    if (!m_bWritable) {
        errno = m_nLoadError;
        return FALSE;
    }
    StoreText store;
    store.readable = true;
    store.utf16 = m_bUtf16;
    if (!CanEdit(store, section, key, value)) return FALSE;
    bool changed;
    if (!TsIniSet(&m_strText, section, key, value, &changed)) return FALSE;
    if (changed) m_bChanged = true;
    return TRUE;
}

bool CProfileBatch::PendingBytes(std::string* bytes) {
    if (g_batchRowByRow.load()) return false;
    Load();
    if (!m_bWritable) return false;
    if (!m_bUtf16) {
        *bytes = m_strText;
        return true;
    }
    return TsIniToUtf16(m_strText, bytes);
}

BOOL CProfileBatch::Commit() {
    if (g_batchRowByRow.load() || !m_bChanged) return TRUE;
    if (!SaveText(m_strFile.c_str(), m_bUtf16, m_strText)) return FALSE;
    m_bChanged = false;
    return TRUE;
}

void TsProfileBatchTestRowByRow(bool rowByRow) { g_batchRowByRow.store(rowByRow); }
