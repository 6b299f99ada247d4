#include "folder_map_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file_posix.h"
#include "posix_root.h"
#include "registry.h"
#include "scoped_posix.h"
#include "trust_posix.h"

namespace {

const char* const kMapPath[] = {"Software", "Tolvar", "Wireless", "Folders"};
const size_t kMapDepth = sizeof kMapPath / sizeof kMapPath[0];
// An entry holds one short path; anything much larger is not one of ours.
const off_t kMaxEntrySize = 64 * 1024;
const char kEntryBelowHome[] = "/.config/Tolvar/FolderMap.reg";

bool StartsWithMapPath(const std::vector<std::string>& names, size_t count) {
    for (size_t i = 0; i < count && i < names.size(); ++i) {
        if (!TsHiveNamesEqual(names[i], kMapPath[i])) return false;
    }
    return true;
}

std::string ShortHostName() {
    char host[HOST_NAME_MAX + 1];
    memset(host, 0, sizeof host);
    if (gethostname(host, sizeof host - 1) != 0) return std::string();
    char* dot = strchr(host, '.');
    if (dot) *dot = '\0';
    return host;
}

bool IsLocalDomain(const std::string& domain) {
    const std::string host = ShortHostName();
    return !host.empty() && TsHiveNamesEqual(domain, host);
}

struct Account {
    uid_t uid = 0;
    std::string home;  // relocated
};

// The local account of exactly that name: login names are case-sensitive,
// so "Alice" and "alice" are two accounts with an entry each.
bool LookUpAccount(const std::string& name, Account* account) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 16384;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<char> storage(size);
        struct passwd entry;
        struct passwd* found = nullptr;
        int rc = getpwnam_r(name.c_str(), &entry, storage.data(), storage.size(), &found);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir) return false;
        std::string home = found->pw_dir;
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        // No entry at the top of the file system (or the machine root).
        if (home.empty() || home[0] != '/' || home == "/") return false;
        account->uid = found->pw_uid;
        account->home = TsMachinePath(home.c_str());
        return true;
    }
    return false;
}

// The account an entry of this host's domain names; false for any other key.
bool AccountOf(const std::vector<std::string>& names, Account* account) {
    return TsFolderMapHoldsEntry(names) && LookUpAccount(names[kMapDepth + 1], account);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file of the account's entry; false when its home is no folder (an
// account without a home keeps no entry, and none is made for it).
bool EntryFileOf(const Account& account, std::string* file) {
    if (!IsFolder(account.home)) return false;
    *file = account.home + kEntryBelowHome;
    return true;
}

// True when the folder an entry names could only have been made by the
// account (or root) and is the account's own.
bool IsAccountsFolder(const std::string& text, uid_t uid) {
    std::string folder = text;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder[0] != '/') return false;
    std::string resolved;
    if (!TsCheckTrustedPathFor(folder, uid, &resolved, nullptr)) return false;
    struct stat st;
    return lstat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

long ReadEntry(const Account& account, const std::vector<std::string>& names, const std::string& file, TsHiveKey* key) {
    if (!TsMachineRootTrusted(nullptr)) return ERROR_FILE_NOT_FOUND;
    std::string resolved;
    if (!TsCheckTrustedPathFor(file, account.uid, &resolved, nullptr)) return ERROR_FILE_NOT_FOUND;
    // Non-blocking, so a FIFO cannot hold the reader; only a plain file of
    // the account's own is read.
    TsUniqueFd fd(open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return ERROR_FILE_NOT_FOUND;
    struct stat st;
    std::string text;
    bool ok = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == account.uid && (st.st_mode & 022) == 0 &&
              st.st_size <= kMaxEntrySize && TsReadRegularFd(fd.get(), static_cast<size_t>(st.st_size), &text) &&
              text.size() <= static_cast<size_t>(kMaxEntrySize);
    fd.reset();
    if (!ok) return ERROR_FILE_NOT_FOUND;
    TsHiveKey root;
    TsHiveParseInfo info;
    TsHiveParse(text, &root, &info);
    const TsHiveKey* found = info.header ? TsHiveFind(root, names) : nullptr;
    if (!found) return ERROR_FILE_NOT_FOUND;
    const TsHiveValue* path = found->FindValue("Path");
    if (path && (path->form != TsHiveValue::FORM_STRING || !IsAccountsFolder(path->data, account.uid)))
        return ERROR_FILE_NOT_FOUND;
    *key = *found;
    return ERROR_SUCCESS;
}

}  // namespace

TsFolderMapPart TsFolderMapPartOf(const std::vector<std::string>& names) {
    if (names.size() < kMapDepth || names.size() > kMapDepth + 2 || !StartsWithMapPath(names, kMapDepth)) {
        return TS_MAP_NONE;
    }
    if (names.size() == kMapDepth) return TS_MAP_ROOT;
    return names.size() == kMapDepth + 1 ? TS_MAP_DOMAIN : TS_MAP_ENTRY;
}

bool TsFolderMapHoldsEntry(const std::vector<std::string>& names) {
    return TsFolderMapPartOf(names) == TS_MAP_ENTRY && IsLocalDomain(names[kMapDepth]);
}

bool TsFolderMapKeyExists(const std::vector<std::string>& names) {
    const TsFolderMapPart part = TsFolderMapPartOf(names);
    return part == TS_MAP_ROOT || (part == TS_MAP_DOMAIN && IsLocalDomain(names[kMapDepth]));
}

std::string TsFolderMapEntryFile(const std::string& user) {
    Account account;
    std::string file;
    if (!LookUpAccount(user, &account) || !EntryFileOf(account, &file)) return std::string();
    return file;
}

long TsFolderMapRead(const std::vector<std::string>& names, TsHiveKey* key) {
    Account account;
    std::string file;
    if (!AccountOf(names, &account) || !EntryFileOf(account, &file)) return ERROR_FILE_NOT_FOUND;
    return ReadEntry(account, names, file, key);
}

long TsFolderMapUpdate(const std::vector<std::string>& names, const std::function<long(TsHiveKey&, bool*)>& edit,
                       bool* created) {
    if (created) *created = false;
    if (!TsFolderMapHoldsEntry(names)) return ERROR_INVALID_PARAMETER;
    Account account;
    if (!AccountOf(names, &account) || account.uid != geteuid()) return ERROR_ACCESS_DENIED;
    // Without an installation the library makes nothing outside the user's
    // data folder; a sandbox root stays as it was.
    if (!TsInstallationRecorded()) return ERROR_ACCESS_DENIED;
    std::string file;
    if (!EntryFileOf(account, &file)) return ERROR_ACCESS_DENIED;
    if (!TsMakeTrustedFolders(file.substr(0, file.rfind('/')), 0700)) return ERROR_ACCESS_DENIED;

    TsHiveKey root;
    TsHiveKey& entry = TsHiveCreate(root, names, nullptr);
    // An unusable file (a removed account's, one naming a folder that is not
    // the account's) is replaced whole.
    bool fresh = ReadEntry(account, names, file, &entry) != ERROR_SUCCESS;
    entry.name = names.back();
    bool changed = fresh;
    long result = edit(entry, &changed);
    if (result != ERROR_SUCCESS || !changed) return result;
    if (!TsAtomicReplace(file, TsHiveSerialise(root))) return ERROR_REGISTRY_IO_FAILED;
    if (created) *created = fresh;
    return ERROR_SUCCESS;
}

bool TsFolderMapDelete(const std::vector<std::string>& names) {
    Account account;
    std::string file;
    if (!AccountOf(names, &account) || !EntryFileOf(account, &file)) return false;
    if (geteuid() != 0 && geteuid() != account.uid) return false;
    std::string resolved;
    if (!TsCheckTrustedPathFor(file, account.uid, &resolved, nullptr)) return false;
    struct stat st;
    if (lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != account.uid) return false;
    return unlink(resolved.c_str()) == 0;
}
