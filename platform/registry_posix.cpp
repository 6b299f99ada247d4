// HKEY_LOCAL_MACHINE as one REGEDIT4 text file (TsHivePath()), except the
// entries of this host's accounts in the per-user folder map, which are files
// in the accounts' own folders (folder_map_posix.h): each user records a
// folder without being able to write the machine's hive or another user's
// entry.
//
// Reads take no lock: the file is only ever replaced whole (TsAtomicReplace),
// so a reader sees the old or the new hive. Every change is a
// read-modify-write under an flock on "<hive>.lock" (0600, for writers of the
// hive only), so two processes that
// change different values both keep theirs. An open key is only its path; each
// query looks at the hive again, so a key sees changes made by other processes:
// the last parse is used again only while the hive file keeps its identity
// and was read more than a timestamp tick after its last change
// (file_identity_posix.h); otherwise the file is read anew. A settings object
// makes a dozen queries while it settles its paths, each of which read the
// whole file before.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ascii.h"
#include "atomic_file_posix.h"
#include "faults.h"
#include "file_identity_posix.h"
#include "folder_map_posix.h"
#include "hive.h"
#include "posix_root.h"
#include "registry.h"
#include "registry_common.h"
#include "scoped_posix.h"
#include "trust_posix.h"

namespace {

// Access rights as Windows defines them; only the parts that decide whether a
// value may be read or written are honoured.
const unsigned long kKeyQueryValue = 0x0001UL;
const unsigned long kKeySetValue = 0x0002UL;
const unsigned long kGenericAll = 0x10000000UL;
const unsigned long kGenericWrite = 0x40000000UL;
const unsigned long kGenericRead = 0x80000000UL;
const unsigned long kMaximumAllowed = 0x02000000UL;
const unsigned long kRegCreatedNewKey = 1;
const unsigned long kRegOpenedExistingKey = 2;

struct PosixKey {
    std::vector<std::string> names;
    unsigned long access;
};

bool MayQuery(unsigned long access) {
    return (access & (kKeyQueryValue | kGenericRead | kGenericAll | kMaximumAllowed)) != 0;
}

bool MaySet(unsigned long access) {
    return (access & (kKeySetValue | kGenericWrite | kGenericAll | kMaximumAllowed)) != 0;
}

// The last text read and its parse: a query that finds the same bytes again
// skips the parse. Comparing the bytes (not inode and time stamps, which a
// quick succession of replacements can repeat) keeps it exact; the identity
// of the file it came from lets a query skip the read as well, when trusted.
struct ParsedHive {
    // Shared, so handing the last parse to a query copies no hive text.
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const TsHiveKey> tree;
    bool header = false;
    bool utf16 = false;
};

std::mutex g_mtxCache;
ParsedHive g_stCache;
std::string g_strCachePath;    // the hive file the text was read from
TsFileIdentity g_stCacheFile;  // its identity when read
bool g_bCacheTrusted = false;  // settled when read: the identity vouches for it

// Reads and parses the hive. A missing hive (or a missing folder on its way)
// is an empty registry; one that is no plain file or is larger than
// kTsMaxFileBytes cannot be read (and so is never written back). fresh: read the file whatever the identity says (a
// read-modify-write under the hive lock).
long LoadHive(ParsedHive* out, bool fresh = false) {
    const std::string path = TsHivePath();
    if (!fresh) {
        std::lock_guard<std::mutex> guard(g_mtxCache);
        struct stat st;
        if (g_bCacheTrusted && g_stCache.tree && g_strCachePath == path && stat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && TsFileIdentity(st) == g_stCacheFile) {
            *out = g_stCache;
            return ERROR_SUCCESS;
        }
    }
    // A hive another user can change or point elsewhere would tell this
    // process where to write (the bin folder, the folder map): it is not
    // read at all. A parse kept from a trusted read stays trusted while the
    // file keeps its identity: only root could hand its folders to others.
    if (!TsMachineRootTrusted(nullptr) || !TsCheckTrustedPath(path, nullptr, nullptr)) {
        errno = EACCES;
        return ERROR_ACCESS_DENIED;
    }
    struct timespec readAt;
    clock_gettime(CLOCK_REALTIME, &readAt);
    std::string text;
    bool missing = false;
    struct stat st;
    if (!TsReadWholeFile(path, &text, &missing, &st)) {
        if (!missing) return ERROR_REGISTRY_IO_FAILED;
        text.clear();
    }
    std::lock_guard<std::mutex> guard(g_mtxCache);
    if (!g_stCache.tree || !g_stCache.text || *g_stCache.text != text) {
        auto tree = std::make_shared<TsHiveKey>();
        TsHiveParseInfo info;
        TsHiveParse(text, tree.get(), &info);
        g_stCache.text = std::make_shared<const std::string>(std::move(text));
        g_stCache.tree = tree;
        g_stCache.header = info.header;
        g_stCache.utf16 = info.utf16;
    }
    // A missing hive is looked for again by every query.
    g_strCachePath = path;
    g_bCacheTrusted = !missing && TsSettledBefore(st, readAt);
    if (g_bCacheTrusted) g_stCacheFile = TsFileIdentity(st);
    *out = g_stCache;
    return ERROR_SUCCESS;
}

bool IsBlankText(const std::string& s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// The hive's lock is root's (the hive's owner's) alone: a process that
// cannot write the hive never takes it, so no reader can hold up its
// writers, and the lock file is open to nobody else.
class HiveLock {
public:
    HiveLock(const std::string& folder, const std::string& path) {
        // errno keeps why (EACCES, or EROFS on a read-only file system), so
        // the caller can say it.
        if (!TsCheckTrustedPath(folder, nullptr, nullptr)) {
            errno = EACCES;
            m_nResult = ERROR_ACCESS_DENIED;
            return;
        }
        if (faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
            m_nResult = ERROR_ACCESS_DENIED;
            return;
        }
        m_hFile.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        struct stat st;
        if (m_hFile.valid() && (fstat(m_hFile.get(), &st) != 0 || !S_ISREG(st.st_mode) || !TsTrustedOwner(st.st_uid))) {
            m_hFile.reset();
            errno = EACCES;
        }
        if (!m_hFile.valid()) return;
        if ((st.st_mode & 077) != 0 && st.st_uid == geteuid()) fchmod(m_hFile.get(), 0600);
        while (flock(m_hFile.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_hFile.reset();  // errno keeps why
                return;
            }
        }
        m_nResult = ERROR_SUCCESS;
    }
    ~HiveLock() {
        if (m_hFile.valid()) {
            // The reason of a failed write stays for the caller.
            const int error = errno;
            flock(m_hFile.get(), LOCK_UN);
            m_hFile.reset();
            errno = error;
        }
    }
    // ERROR_SUCCESS when held; ERROR_ACCESS_DENIED for a caller that may not
    // write the hive; ERROR_REGISTRY_IO_FAILED otherwise.
    long Result() const { return m_nResult; }

private:
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    TsUniqueFd m_hFile;
    long m_nResult = ERROR_REGISTRY_IO_FAILED;
};

// One read-modify-write of the hive. edit answers a result code and sets
// *changed when the tree must be written back.
long UpdateHive(const std::function<long(TsHiveKey&, bool*)>& edit) {
    const std::string path = TsHivePath();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !TsMakeTrustedFolders(path.substr(0, slash), 0755)) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    HiveLock lock(slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1), path + ".lock");
    if (lock.Result() != ERROR_SUCCESS) return lock.Result();

    // Temporary files of writers killed before their rename go at every
    // write under the lock, whether or not this one changes a value, as they
    // do for the stores.
    TsWritePlan plan;
    if (TsPlanWrite(path, 0644, true, &plan, nullptr)) TsRemoveStaleTemps(plan);

    ParsedHive current;
    long result = LoadHive(&current, true);
    if (result != ERROR_SUCCESS) return result;
    // Text with no header of the editor's would be lost by writing back
    // what could be parsed of it; a UTF-16 export is read, but its lines are
    // not edited here.
    if ((!current.header && !IsBlankText(*current.text)) || current.utf16) return ERROR_REGISTRY_CORRUPT;

    TsHiveKey tree = *current.tree;
    bool changed = false;
    result = edit(tree, &changed);
    if (result != ERROR_SUCCESS || !changed) return result;
    // Only the lines of what changed are written anew.
    if (!TsAtomicReplace(path, TsHiveRewrite(*current.text, tree))) return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;
}

long CheckRootAndPath(HKEY root, const char* subKey, std::vector<std::string>* names) {
    if (root != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
    if (!subKey || !TsHiveSplitPath(subKey, names)) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// The stored bytes of a value as the registry hands them out.
long FetchValue(const PosixKey* key, const char* name, unsigned long* type, std::string* bytes) {
    // An account's entry is its own file or nothing: never what the hive
    // may hold under that name.
    TsHiveKey entry;
    const TsHiveKey* found = nullptr;
    ParsedHive hive;
    if (TsFolderMapHoldsEntry(key->names)) {
        if (TsFolderMapRead(key->names, &entry) == ERROR_SUCCESS) found = &entry;
    } else {
        long result = LoadHive(&hive);
        if (result != ERROR_SUCCESS) return result;
        found = TsHiveFind(*hive.tree, key->names);
    }
    if (!found) return ERROR_KEY_DELETED;
    const TsHiveValue* value = found->FindValue(name ? name : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    *type = value->type;
    *bytes = value->data;
    if (value->form == TsHiveValue::FORM_STRING) bytes->push_back('\0');
    return ERROR_SUCCESS;
}

long SetOne(void* handle, const TsHiveValue& value) {
    const PosixKey* key = static_cast<const PosixKey*>(handle);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!MaySet(key->access)) return ERROR_ACCESS_DENIED;
    if (TsFolderMapHoldsEntry(key->names)) {
        return TsFolderMapUpdate(
            key->names,
            [&](TsHiveKey& entry, bool* changed) -> long {
                *changed = entry.PutValue(value) || *changed;
                return ERROR_SUCCESS;
            },
            nullptr);
    }
    return UpdateHive([&](TsHiveKey& tree, bool* changed) -> long {
        TsHiveKey* found = TsHiveFind(tree, key->names);
        if (!found) return ERROR_KEY_DELETED;
        *changed = found->PutValue(value);
        return ERROR_SUCCESS;
    });
}

}  // namespace

CRegApi::CRegApi() : m_hKey(nullptr) {}

CRegApi::~CRegApi() { CloseKey(); }

long CRegApi::OpenKey(HKEY root, const char* subKey, unsigned long access) {
    CloseKey();
    std::vector<std::string> names;
    long result = CheckRootAndPath(root, subKey, &names);
    if (result != ERROR_SUCCESS) return result;
    if (TsFolderMapHoldsEntry(names)) {
        TsHiveKey entry;
        result = TsFolderMapRead(names, &entry);
        if (result != ERROR_SUCCESS) return result;
    }
    if (TsFolderMapHoldsEntry(names) || TsFolderMapKeyExists(names)) {
        m_hKey = new PosixKey{names, access};
        return ERROR_SUCCESS;
    }
    ParsedHive hive;
    result = LoadHive(&hive);
    if (result != ERROR_SUCCESS) return result;
    if (!TsHiveFind(*hive.tree, names)) return ERROR_FILE_NOT_FOUND;
    m_hKey = new PosixKey{names, access};
    return ERROR_SUCCESS;
}

long CRegApi::CreateKey(HKEY root, const char* subKey, unsigned long options, unsigned long access,
                        unsigned long& disposition) {
    // Volatile keys are kept like any other: the hive has no notion of a boot.
    (void)options;
    CloseKey();
    std::vector<std::string> names;
    long result = CheckRootAndPath(root, subKey, &names);
    if (result != ERROR_SUCCESS) return result;

    bool created = false;
    if (TsFolderMapHoldsEntry(names)) {
        // Only the caller's own entry, in its own file.
        result = TsFolderMapUpdate(
            names, [](TsHiveKey&, bool*) -> long { return ERROR_SUCCESS; }, &created);
        if (result != ERROR_SUCCESS) return result;
        disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
        m_hKey = new PosixKey{names, access};
        return ERROR_SUCCESS;
    }
    ParsedHive hive;
    result = LoadHive(&hive);
    if (result != ERROR_SUCCESS) return result;
    if (!TsHiveFind(*hive.tree, names) && !TsFolderMapKeyExists(names)) {
        result = UpdateHive([&](TsHiveKey& tree, bool* changed) -> long {
            TsHiveCreate(tree, names, &created);
            *changed = created;
            return ERROR_SUCCESS;
        });
        if (result != ERROR_SUCCESS) return result;
    }
    disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
    m_hKey = new PosixKey{names, access};
    return ERROR_SUCCESS;
}

long CRegApi::QueryValue(const char* name, char* buffer, unsigned long size) {
    if (!buffer || size == 0) return ERROR_INVALID_PARAMETER;
    const PosixKey* key = static_cast<const PosixKey*>(m_hKey);
    long result = ERROR_INVALID_HANDLE;
    unsigned long storedType = 0;
    std::string bytes;
    if (key) result = MayQuery(key->access) ? FetchValue(key, name, &storedType, &bytes) : ERROR_ACCESS_DENIED;
    if (result != ERROR_SUCCESS) {
        buffer[0] = '\0';
        return result;
    }
    return TsRegDeliverText(storedType, bytes, buffer, size);
}

long CRegApi::QueryValue(const char* name, unsigned long& type, unsigned char* buffer, unsigned long& size) {
    const PosixKey* key = static_cast<const PosixKey*>(m_hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!MayQuery(key->access)) return ERROR_ACCESS_DENIED;
    unsigned long storedType = 0;
    std::string bytes;
    long result = FetchValue(key, name, &storedType, &bytes);
    if (result != ERROR_SUCCESS) return result;
    return TsRegDeliverRaw(storedType, bytes, type, buffer, size);
}

long CRegApi::SetValue(const char* name, unsigned long type, const char* text) {
    if (!text || (type != TS_REG_SZ && type != TS_REG_EXPAND_SZ)) return ERROR_INVALID_PARAMETER;
    // A name with a line break cannot be written to the hive's text.
    if (name && TsHasLineBreak(name)) return ERROR_INVALID_PARAMETER;
    return SetOne(m_hKey, TsHiveTextValue(name ? name : "", type, text));
}

long CRegApi::SetDWordValue(const char* name, unsigned long value) {
    if (name && TsHasLineBreak(name)) return ERROR_INVALID_PARAMETER;
    return SetOne(m_hKey, TsHiveDwordValue(name ? name : "", value));
}

long CRegApi::CloseKey() {
    if (!m_hKey) return ERROR_INVALID_HANDLE;
    delete static_cast<PosixKey*>(m_hKey);
    m_hKey = nullptr;
    return ERROR_SUCCESS;
}

long CRegApi::DeleteKeyTree(HKEY root, const char* subKey) {
    std::vector<std::string> names;
    long result = CheckRootAndPath(root, subKey, &names);
    if (result != ERROR_SUCCESS) return result;
    // The root itself is never removed.
    if (names.empty()) return ERROR_INVALID_PARAMETER;
    const bool mapped = TsFolderMapDelete(names);
    ParsedHive hive;
    result = LoadHive(&hive);
    if (result != ERROR_SUCCESS) return result;
    if (!TsHiveFind(*hive.tree, names)) return mapped ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    return UpdateHive([&](TsHiveKey& tree, bool* changed) -> long {
        std::vector<std::string> parentNames(names.begin(), names.end() - 1);
        TsHiveKey* parent = TsHiveFind(tree, parentNames);
        if (!parent || !parent->RemoveChild(names.back())) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}
