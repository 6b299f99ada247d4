#include "folder_map_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "ascii.h"
#include "atomic_file_posix.h"
#include "faults.h"
#include "posix_root.h"
#include "registry.h"
#include "trust_posix.h"

namespace {

const char* const kMapPath[] = {"Software", "Tolvar", "Wireless", "Folders"};
const size_t kMapDepth = sizeof kMapPath / sizeof kMapPath[0];
// An entry holds one short path; anything much larger is not one of ours.
const off_t kMaxEntrySize = 64 * 1024;
// Encoded names stay well below NAME_MAX, with room for the temporary prefix.
const size_t kMaxFileName = 200;

bool StartsWithMapPath(const std::vector<std::string>& names, size_t count) {
    for (size_t i = 0; i < count && i < names.size(); ++i) {
        if (!TsHiveNamesEqual(names[i], kMapPath[i])) return false;
    }
    return true;
}

// The file name of an entry: "domain\user" in lower case, every byte but a
// letter, a digit, '-' and '_' as %xx. So names that differ only in case (one
// registry key) share one file, and no entry name starts with a dot, which
// the temporary files use.
std::string Encode(const std::string& text) {
    std::string out;
    for (char folded : text) {
        const unsigned char c = static_cast<unsigned char>(TsFoldAscii(folded));
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += TsHexDigit(c >> 4);
            out += TsHexDigit(c);
        }
    }
    return out;
}

std::string EntryFileName(const std::vector<std::string>& names) {
    return Encode(names[kMapDepth]) + "%5c" + Encode(names[kMapDepth + 1]);
}

std::string ShortHostName() {
    char host[HOST_NAME_MAX + 1];
    memset(host, 0, sizeof host);
    if (gethostname(host, sizeof host - 1) != 0) return std::string();
    char* dot = strchr(host, '.');
    if (dot) *dot = '\0';
    return host;
}

bool LookUpUid(const std::string& name, uid_t* uid) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> storage(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, storage.data(), storage.size(), &found) != 0 || !found) return false;
    *uid = found->pw_uid;
    return true;
}

// The local account the entry names: only a name of this host's domain is
// one of its accounts. Login names are case-sensitive while the map is not,
// so the lower-case spelling is tried too.
bool NamedUid(const std::vector<std::string>& names, uid_t* uid) {
    if (!TsHiveNamesEqual(names[kMapDepth], ShortHostName())) return false;
    const std::string& user = names[kMapDepth + 1];
    if (LookUpUid(user, uid)) return true;
    std::string lower(user);
    for (char& c : lower) c = TsFoldAscii(c);
    return lower != user && LookUpUid(lower, uid);
}

bool OwnerMayVouch(const std::vector<std::string>& names, uid_t owner) {
    if (owner == 0) return true;
    uid_t named = 0;
    return NamedUid(names, &named) && named == owner;
}

// The entry file's text when it may be trusted; false when there is none or
// it may not be.
bool ReadTrusted(const std::vector<std::string>& names, const std::string& path, std::string* text) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022) == 0 && st.st_size <= kMaxEntrySize &&
              OwnerMayVouch(names, st.st_uid);
    text->clear();
    char buf[4096];
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text->append(buf, static_cast<size_t>(n));
        if (text->size() > static_cast<size_t>(kMaxEntrySize)) ok = false;
    }
    close(fd);
    return ok;
}

// The whole entry written beside its file and renamed over it. In the sticky
// folder the rename fails when the file there is another user's.
long WriteEntry(const std::string& folder, const std::string& file, const std::string& text) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%016llx.", static_cast<unsigned long long>(rng()));
        temp = folder + "/" + suffix + file;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    }
    if (fd < 0) return ERROR_REGISTRY_IO_FAILED;
    bool ok = fchmod(fd, 0644) == 0 && TsWriteAll(fd, text.data(), text.size()) && TsSyncFd(fd);
    if (close(fd) != 0) ok = false;
    if (ok && TsFaultShouldFail(TS_FAULT_RENAME)) ok = false;
    int renameError = 0;
    if (ok && rename(temp.c_str(), (folder + "/" + file).c_str()) != 0) {
        renameError = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return renameError == EPERM || renameError == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

// True when the caller may write the entry: root, or the user it names.
bool MayWrite(const std::vector<std::string>& names) {
    const uid_t self = geteuid();
    if (self == 0) return true;
    uid_t named = 0;
    return NamedUid(names, &named) && named == self;
}

}  // namespace

TsFolderMapPart TsFolderMapPartOf(const std::vector<std::string>& names) {
    if (names.size() < kMapDepth || names.size() > kMapDepth + 2 || !StartsWithMapPath(names, kMapDepth)) {
        return TS_MAP_NONE;
    }
    if (names.size() == kMapDepth) return TS_MAP_ROOT;
    return names.size() == kMapDepth + 1 ? TS_MAP_DOMAIN : TS_MAP_ENTRY;
}

std::string TsFolderMapFolder() {
    std::string hive = TsHivePath();
    size_t slash = hive.rfind('/');
    return (slash == std::string::npos ? std::string(".") : hive.substr(0, slash)) + "/FolderMap";
}

bool TsFolderMapReady(bool create) {
    const std::string folder = TsFolderMapFolder();
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        if (!create || errno != ENOENT) return false;
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos || !TsMakeTrustedFolders(folder.substr(0, slash), 0755)) return false;
        if (TsFaultShouldFail(TS_FAULT_MKDIR)) return false;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        // Made private first, then opened to everyone, so no one can use it
        // before the sticky bit protects each user's files.
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (st.st_uid == geteuid() && chmod(folder.c_str(), 01777) != 0) return false;
        if (lstat(folder.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
    return true;
}

long TsFolderMapRead(const std::vector<std::string>& names, TsHiveKey* key) {
    if (TsFolderMapPartOf(names) != TS_MAP_ENTRY) return ERROR_FILE_NOT_FOUND;
    const std::string file = EntryFileName(names);
    if (file.size() > kMaxFileName || !TsFolderMapReady(false)) return ERROR_FILE_NOT_FOUND;
    std::string text;
    if (!ReadTrusted(names, TsFolderMapFolder() + "/" + file, &text)) return ERROR_FILE_NOT_FOUND;
    TsHiveKey root;
    TsHiveParseInfo info;
    TsHiveParse(text, &root, &info);
    const TsHiveKey* found = info.header ? TsHiveFind(root, names) : nullptr;
    if (!found) return ERROR_FILE_NOT_FOUND;
    *key = *found;
    return ERROR_SUCCESS;
}

long TsFolderMapUpdate(const std::vector<std::string>& names, const std::function<long(TsHiveKey&, bool*)>& edit,
                       bool* created) {
    if (created) *created = false;
    if (TsFolderMapPartOf(names) != TS_MAP_ENTRY) return ERROR_INVALID_PARAMETER;
    const std::string file = EntryFileName(names);
    if (file.size() > kMaxFileName) return ERROR_INVALID_PARAMETER;
    if (!MayWrite(names)) return ERROR_ACCESS_DENIED;
    if (!TsFolderMapReady(true)) return ERROR_ACCESS_DENIED;

    TsHiveKey root;
    TsHiveKey& entry = TsHiveCreate(root, names, nullptr);
    bool fresh = TsFolderMapRead(names, &entry) != ERROR_SUCCESS;
    // Whatever stands there untrusted is replaced whole (root only: the
    // sticky folder refuses anyone else the rename over it).
    entry.name = names.back();
    bool changed = fresh;
    long result = edit(entry, &changed);
    if (result != ERROR_SUCCESS || !changed) return result;
    result = WriteEntry(TsFolderMapFolder(), file, TsHiveSerialise(root));
    if (result == ERROR_SUCCESS && created) *created = fresh;
    return result;
}

bool TsFolderMapDelete(const std::vector<std::string>& names) {
    // The map lies below the key when the key is one of its ancestors.
    const size_t common = names.size() < kMapDepth ? names.size() : kMapDepth;
    if (!StartsWithMapPath(names, common) || names.size() > kMapDepth + 2) return false;
    if (!TsFolderMapReady(false)) return false;
    std::string prefix;
    bool exact = false;
    if (names.size() == kMapDepth + 1) prefix = Encode(names[kMapDepth]) + "%5c";
    if (names.size() == kMapDepth + 2) {
        prefix = EntryFileName(names);
        exact = true;
    }
    const std::string folder = TsFolderMapFolder();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> doomed;
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (exact ? name == prefix : name.compare(0, prefix.size(), prefix) == 0) doomed.push_back(name);
    }
    closedir(dir);
    bool any = false;
    for (const std::string& name : doomed) {
        if (unlink((folder + "/" + name).c_str()) == 0) any = true;
    }
    return any;
}
