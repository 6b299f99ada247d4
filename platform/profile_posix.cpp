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
#include <shared_mutex>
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

std::atomic<bool> g_abBatchRowByRow{false};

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
//
// Reads take no lock that a writer holds (the settings object reads without
// the settings lock, lock.h), and the cache must not make threads queue
// either: eight threads reading at once should each cost about one stat.
// So no system call runs under the cache's lock. A read stats the path with
// no lock held, and only then looks at the cache under the shared side of
// g_mtxCache: a hit, and the search of a key in a copy that is valid,
// happen under the shared side, which many readers hold at once. A fill (the
// file opened, fstat, read whole, decoded) runs with no lock held into a copy
// that only this thread can see; the exclusive side is held only to put a
// finished copy in its place, to keep a lookup with the copy it was found in,
// and to drop a copy.
//
// Why that stays exactly right, race by race:
// - The identity a hit is checked against is a stat taken before the copy
//   is looked at. A stat that shows identity X is used only with a copy of
//   identity X that was trusted when it was made (its times lay a tick
//   before the read began): as long as a file has identity X it holds those
//   bytes, however old the stat or the copy is and whoever filled it. So a
//   stat taken before another thread refilled the entry either matches the
//   new copy (then it is the same file, and those are its bytes) or does
//   not, and then this read fills a copy of its own.
// - A read that starts after a write returned stats the new file (the
//   rename came first), whose identity no copy of an older file has: its
//   change time is later than any such copy's. It never hands back the old
//   value.
// - A fill's bytes come from the descriptor whose fstat gave its identity,
//   and the clock is read before the open, so the bytes are at least as new
//   as the identity and the tick rule holds for them.
// - Two threads may fill the same file at once and put their copies in
//   place in either order; the older one left in place is only a copy that
//   the next read's stat no longer matches, never a wrong answer.
// - A lookup remembers offsets into one copy's text, so it is kept only
//   with the copy it was found in (the fill number tells it), never with a
//   copy that replaced it in between.
// - Copies are freed or reused only under the exclusive side, so none is
//   touched while a reader holds the shared side and reads it.

struct CachedLookup {
    std::string section, key;  // as the caller spelled them
    bool found = false;
    size_t valueBegin = 0, valueSize = 0;  // into the text
};

struct CachedStore {
    std::string path;
    TsFileIdentity identity;
    bool trusted = false;
    unsigned long long fill = 0;  // which fill made this copy; 0 while not in the cache
    StoreText store;
    std::vector<CachedLookup> lookups;  // added to under the exclusive side only
};

const size_t kCachedFiles = 8;
const size_t kCachedLookups = 64;
// Copies put out of the cache keep their buffers for the next fills, so a
// refill of a large store reads into memory already there (no allocation,
// no zero fill); a few of them, so memory stays bounded by the cache.
const size_t kSpareCopies = 2;

std::shared_mutex g_mtxCache;
std::vector<std::unique_ptr<CachedStore>> g_vecCache;  // most recently filled last
unsigned long long g_uFills = 0;                       // under the exclusive side

std::mutex g_mtxSpare;
std::vector<std::unique_ptr<CachedStore>> g_vecSpares;

// With either side of g_mtxCache held.
CachedStore* FindLocked(const char* file) {
    for (auto& e : g_vecCache) {
        if (e->path == file) return e.get();
    }
    return nullptr;
}

void ForgetLocked(const char* file) {
    for (size_t i = 0; i < g_vecCache.size(); ++i) {
        if (g_vecCache[i]->path == file) {
            g_vecCache.erase(g_vecCache.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Drops the copy of file; the exclusive side is taken only when there is one.
void Forget(const char* file) {
    {
        std::shared_lock<std::shared_mutex> look(g_mtxCache);
        if (!FindLocked(file)) return;
    }
    std::unique_lock<std::shared_mutex> hold(g_mtxCache);
    ForgetLocked(file);
}

const CachedLookup* LookupIn(const CachedStore& entry, const char* section, const char* key) {
    for (const CachedLookup& l : entry.lookups) {
        if (l.section == section && l.key == key) return &l;
    }
    return nullptr;
}

CachedLookup Search(const CachedStore& entry, const char* section, const char* key) {
    CachedLookup l;
    l.section = section;
    l.key = key;
    const std::string_view text = entry.store.Text();
    std::string_view found;
    l.found = TsIniFind(text, section, key, &found);
    if (l.found) {
        l.valueBegin = static_cast<size_t>(found.data() - text.data());
        l.valueSize = found.size();
    }
    return l;
}

// The cooked value into *value (copied out: the copy may be replaced once
// the caller lets go of the cache). False when the key is missing.
bool CopyOut(const CachedStore& entry, const CachedLookup& l, std::string* value) {
    if (l.found) value->assign(entry.store.Text().substr(l.valueBegin, l.valueSize));
    return l.found;
}

std::unique_ptr<CachedStore> TakeSpare() {
    std::lock_guard<std::mutex> hold(g_mtxSpare);
    if (g_vecSpares.empty()) return std::make_unique<CachedStore>();
    std::unique_ptr<CachedStore> spare = std::move(g_vecSpares.back());
    g_vecSpares.pop_back();
    return spare;
}

void KeepSpare(std::unique_ptr<CachedStore> copy) {
    if (!copy) return;
    std::lock_guard<std::mutex> hold(g_mtxSpare);
    if (g_vecSpares.size() < kSpareCopies) g_vecSpares.push_back(std::move(copy));
}

// A fresh copy of file, made with no lock held and seen by this thread
// alone; null when the file cannot be read (it then reads as missing).
// Its identity is taken from the descriptor and the bytes read from it, so
// they are never older than the identity they are kept with: a change after
// the fstat at worst makes the next read fetch them again.
std::unique_ptr<CachedStore> Fill(const char* file) {
    // Taken before the file is opened: whatever the bytes read next hold is
    // at least as new as this moment.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int fd = -1;
    struct stat st;
    if (TsOpenPlainFile(file, &fd, &st) != TS_READ_OK) return nullptr;
    std::unique_ptr<CachedStore> entry = TakeSpare();
    entry->path = file;
    entry->fill = 0;
    entry->lookups.clear();
    StoreText& store = entry->store;
    store.missing = false;
    {
        const TsUniqueFd owned(fd);
        store.readable = TsReadRegularFd(fd, static_cast<size_t>(st.st_size), &store.bytes);
    }
    if (!store.readable) {
        KeepSpare(std::move(entry));
        return nullptr;
    }
    Decode(&store);
    entry->identity = TsFileIdentity(st);
    entry->trusted = TsSettledBefore(st, now);
    return entry;
}

// Puts a finished copy in the place of the file's old one (or of the least
// recently filled), whose buffers then serve a later fill.
void Install(std::unique_ptr<CachedStore> fresh) {
    std::unique_ptr<CachedStore> old;
    {
        std::unique_lock<std::shared_mutex> hold(g_mtxCache);
        fresh->fill = ++g_uFills;
        for (size_t i = 0; i < g_vecCache.size(); ++i) {
            if (g_vecCache[i]->path == fresh->path) {
                old = std::move(g_vecCache[i]);
                g_vecCache.erase(g_vecCache.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (!old && g_vecCache.size() >= kCachedFiles) {
            old = std::move(g_vecCache.front());
            g_vecCache.erase(g_vecCache.begin());
        }
        g_vecCache.push_back(std::move(fresh));
    }
    KeepSpare(std::move(old));
}

// Keeps a lookup found under the shared side with the copy it was found in,
// unless that copy has been replaced since or another reader kept it first.
void Remember(const char* file, unsigned long long fill, CachedLookup lookup) {
    std::unique_lock<std::shared_mutex> hold(g_mtxCache);
    CachedStore* entry = FindLocked(file);
    if (!entry || entry->fill != fill || LookupIn(*entry, lookup.section.c_str(), lookup.key.c_str())) return;
    if (entry->lookups.size() >= kCachedLookups) entry->lookups.clear();
    entry->lookups.push_back(std::move(lookup));
}

// The cooked value of section/key from the cache. False when missing or
// unreadable.
bool CachedFind(const char* file, const char* section, const char* key, std::string* value) {
    struct stat st;
    if (stat(file, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            Forget(file);
            return false;
        }
    } else if (S_ISREG(st.st_mode)) {
        const TsFileIdentity identity(st);
        CachedLookup searched;
        unsigned long long fill = 0;
        bool found = false;
        {
            std::shared_lock<std::shared_mutex> hold(g_mtxCache);
            const CachedStore* entry = FindLocked(file);
            if (entry && entry->trusted && entry->identity == identity) {
                if (const CachedLookup* l = LookupIn(*entry, section, key)) return CopyOut(*entry, *l, value);
                searched = Search(*entry, section, key);
                found = CopyOut(*entry, searched, value);
                fill = entry->fill;
            }
        }
        if (fill != 0) {
            Remember(file, fill, std::move(searched));
            return found;
        }
    }
    // No copy, one not trusted, or a changed file: a fresh copy, which this
    // read uses whatever its trust (it is the file as opened just now).
    std::unique_ptr<CachedStore> fresh = Fill(file);
    if (!fresh) {
        Forget(file);
        return false;
    }
    CachedLookup l = Search(*fresh, section, key);
    const bool found = CopyOut(*fresh, l, value);
    fresh->lookups.push_back(std::move(l));
    Install(std::move(fresh));
    return found;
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

void TsProfileCacheNoteReplaced(const char* file) { Forget(file); }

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
    if (g_abBatchRowByRow.load()) {
        return TsGetPrivateProfileString(section, key, defaultText, buffer, size, m_strFile.c_str());
    }
    if (!buffer || size == 0) return 0;
    const bool named = NamesGiven(section, key, m_strFile.c_str());
    if (named) Load();
    return StringFrom(m_strText, named, section, key, defaultText, buffer, size);
}

BOOL CProfileBatch::WriteString(const char* section, const char* key, const char* value) {
    if (g_abBatchRowByRow.load()) return TsWritePrivateProfileString(section, key, value, m_strFile.c_str());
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
    if (g_abBatchRowByRow.load()) return false;
    Load();
    if (!m_bWritable) return false;
    if (!m_bUtf16) {
        *bytes = m_strText;
        return true;
    }
    return TsIniToUtf16(m_strText, bytes);
}

BOOL CProfileBatch::Commit() {
    if (g_abBatchRowByRow.load() || !m_bChanged) return TRUE;
    if (!SaveText(m_strFile.c_str(), m_bUtf16, m_strText)) return FALSE;
    m_bChanged = false;
    return TRUE;
}

void TsProfileBatchTestRowByRow(bool rowByRow) { g_abBatchRowByRow.store(rowByRow); }
