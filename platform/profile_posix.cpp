// Profile functions over the project's INI engine: a read takes the whole
// file (or its cached copy, see below), and a write replaces it atomically, so
// no reader ever sees a half-written store.
//
// The read cache keeps the last text of a few files with the identity of the
// file it came from: device, inode, size, modification and change times to the
// nanosecond. Every read stats the file and uses the copy only when all of
// these are unchanged and a change counter, which every writer of this library
// bumps after its replace, reads as it did at the fill. Timestamps are coarse
// (the kernel stamps files from a clock that ticks every few milliseconds, some
// file systems keep whole seconds) and inode numbers are reused after a
// rename, so a file whose change or modification time lies within one tick of
// the moment it was read could still change without its identity changing: such
// a copy is never trusted, and the file is read again (git's "racy" index
// rule). A hand edit by any other program changes the change time, which no
// program can set back, so it is seen at the next read.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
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
#include "posix_root.h"
#include "profile.h"
#include "profile_cache_posix.h"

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

void LoadStore(const char* file, StoreText* store) {
    struct stat st;
    store->readable = TsReadWholeFile(file, &store->bytes, &store->missing, &st);
    Decode(store);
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

// ---- the change counter ------------------------------------------------------

// One 64-bit counter per user in a file of the machine's lock folder
// ("TolvarProfileChanges-<uid>", 0600, the user's own), mapped shared, so a
// read of it is a load and a bump an atomic add, without a system call. Only
// the owner can cut the file short under the mapping. Writers of other users
// bump their own counters; a change they make is seen by its file identity,
// which is what keeps the cache correct in every case: the counter only adds
// a reason to read again. A file that is not the user's own plain file, or a
// lock folder that does not exist, leaves the counter at 0 throughout.
class ChangeCounter {
public:
    uint64_t Read() {
        uint64_t* counter = Map();
        return counter ? __atomic_load_n(counter, __ATOMIC_ACQUIRE) : 0;
    }
    void Bump() {
        uint64_t* counter = Map();
        if (counter) __atomic_add_fetch(counter, 1, __ATOMIC_RELEASE);
    }

private:
    uint64_t* Map() {
        // Remapped when the machine root or the user changes (tests move the
        // root between cases); otherwise a read costs no system call beyond
        // geteuid.
        const char* rootEnv = getenv("TOLVAR_ROOT");
        const std::string_view root = rootEnv ? rootEnv : "";
        const uid_t uid = geteuid();
        if (mapped_ && root == root_ && uid == uid_) return counter_;
        if (counter_) munmap(counter_, sizeof *counter_);
        counter_ = nullptr;
        mapped_ = true;
        root_.assign(root);
        uid_ = uid;
        const std::string path =
            TsMachinePath("/run/lock/TolvarProfileChanges-") + std::to_string(static_cast<unsigned long>(uid));
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == uid && st.st_nlink == 1 &&
            (st.st_mode & 0077) == 0 && (st.st_size >= 8 || ftruncate(fd, 8) == 0)) {
            void* p = mmap(nullptr, sizeof *counter_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) counter_ = static_cast<uint64_t*>(p);
        }
        close(fd);
        return counter_;
    }

    bool mapped_ = false;  // root_ and uid_ say what counter_ is for
    std::string root_;
    uid_t uid_ = 0;
    uint64_t* counter_ = nullptr;
};

// ---- the read cache ----------------------------------------------------------

struct CachedLookup {
    std::string section, key;  // as the caller spelled them
    bool found = false;
    size_t valueBegin = 0, valueSize = 0;  // into the text
};

struct CachedStore {
    std::string path;
    TsFileIdentity identity;
    uint64_t changes = 0;
    bool trusted = false;
    StoreText store;
    std::vector<CachedLookup> lookups;
};

const size_t kCachedFiles = 8;
const size_t kCachedLookups = 64;

std::mutex g_cacheMutex;
std::vector<std::unique_ptr<CachedStore>> g_cache;  // most recently filled last
ChangeCounter g_changes;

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
// with, nor than the counter, read first: a change after the fstat at worst
// makes the next read fetch them again.
CachedStore* ValidStoreLocked(const char* file) {
    const uint64_t changes = g_changes.Read();
    CachedStore* entry = nullptr;
    for (auto& e : g_cache) {
        if (e->path == file) entry = e.get();
    }
    struct stat st;
    if (entry && entry->trusted && entry->changes == changes) {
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
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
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
    store.readable = TsReadRegularFd(fd, static_cast<size_t>(st.st_size), &store.bytes);
    close(fd);
    if (!store.readable) {
        ForgetLocked(file);
        return nullptr;
    }
    Decode(&store);
    entry->identity = TsFileIdentity(st);
    entry->changes = changes;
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

// Replaces file with text in the store's encoding.
bool SaveText(const char* file, bool utf16, const std::string& text) {
    if (!utf16) return ReplaceStore(file, text);
    std::string bytes;
    TsIniToUtf16(text, &bytes);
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
    g_changes.Bump();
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
    if (!value || !NamesGiven(section, key, file)) return FALSE;
    if (!TsIniCanWrite(section, key, value)) return FALSE;
    StoreText store;
    LoadStore(file, &store);
    if (!CanEdit(store, section, key, value)) return FALSE;
    // Edited where it was read: the text is not needed once edited.
    std::string& text = store.utf16 ? store.decoded : store.bytes;
    bool changed;
    if (!TsIniSet(&text, section, key, value, &changed)) return FALSE;
    // A write that changes no byte leaves the file alone.
    if (!changed && !store.missing) return TRUE;
    return SaveText(file, store.utf16, text) ? TRUE : FALSE;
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
    } else {
        TsIniToUtf16(m_strText, bytes);
    }
    return true;
}

BOOL CProfileBatch::Commit() {
    if (g_batchRowByRow.load() || !m_bChanged) return TRUE;
    if (!SaveText(m_strFile.c_str(), m_bUtf16, m_strText)) return FALSE;
    m_bChanged = false;
    return TRUE;
}

void TsProfileBatchTestRowByRow(bool rowByRow) { g_batchRowByRow.store(rowByRow); }
