/*
 * Walks a path name by name from the root and refuses it when a folder or link on the way belongs
 * to an account other than root and the given user, or when others can write in a folder that is
 * not sticky. Names still to visit wait on a stack, and a link puts its target's names there. The
 * folder makers run this walk before each mkdir, so a deeper level is checked after the one above
 * it exists.
 */
#include "trust_posix.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "faults.h"
#include "files.h"

namespace {

// An unknown uid, a failed lookup or an entry too large for the buffer gives the bare number
// instead.
std::string OwnerName(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char storage[1024];
    if (getpwuid_r(uid, &entry, storage, sizeof storage, &found) == 0 && found && found->pw_name) {
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

std::string TrustedOwners(uid_t uid) { return uid == 0 ? std::string("root") : "root or " + OwnerName(uid); }

bool TrustedFor(uid_t owner, uid_t uid) { return owner == 0 || owner == uid; }

// Empty names are dropped, so repeated and trailing slashes do not matter: "/a//b/" gives a and b.
void Split(const std::string& path, std::vector<std::string>* names) {
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names->push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

bool TsTrustedOwner(uid_t owner) { return TrustedFor(owner, geteuid()); }

bool TsCheckTrustedPath(const std::string& path, std::string* resolved, std::string* why) {
    return TsCheckTrustedPathFor(path, geteuid(), resolved, why);
}

bool TsCheckTrustedPathFor(const std::string& path, uid_t uid, std::string* resolved, std::string* why) {
    std::string start = path;
    // A relative path is put behind the current folder, so the folders above it are walked too; an
    // empty path stands for the current folder itself.
    if (start.empty() || start[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            if (why) *why = "the current folder: " + TsSystemReason(errno);
            return false;
        }
        start = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> pending;  // names still to walk, last name first
    {
        std::vector<std::string> names;
        Split(start, &names);
        pending.assign(names.rbegin(), names.rend());
    }
    std::string current;  // resolved so far; "" stands for "/"
    int links = 0;
    bool missing = false;
    // The link test of a name has looked at the entry the walk steps to, so
    // that look serves the folder test of the next round too.
    struct stat st;
    bool looked = false;
    int lookError = 0;  // errno of that look, 0 when it succeeded
    for (;;) {
        // The folder reached so far must be one only trusted owners can change.
        const std::string here = current.empty() ? "/" : current;
        if (!missing) {
            const int error = looked ? lookError : (lstat(here.c_str(), &st) == 0 ? 0 : errno);
            looked = false;
            if (error != 0) {
                if (error != ENOENT) {
                    if (why) *why = here + ": " + TsSystemReason(error);
                    return false;
                }
                // The flag stays set for the rest of the walk: later names are joined to the path
                // without being looked up.
                missing = true;
            } else if (S_ISDIR(st.st_mode)) {
                if (!TrustedFor(st.st_uid, uid)) {
                    if (why) *why = here + " is owned by " + OwnerName(st.st_uid) + ", not by " + TrustedOwners(uid);
                    return false;
                }
                // 022 are the write bits of group and others. Mode 1777 passes because in a sticky
                // folder others cannot rename or remove entries they do not own; 0775 is refused.
                if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
                    if (why) *why = here + " can be written by other users";
                    return false;
                }
            }
        }
        if (pending.empty()) break;
        std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            size_t slash = current.rfind('/');
            current = slash == std::string::npos ? std::string() : current.substr(0, slash);
            continue;
        }
        const std::string next = current + "/" + name;
        if (!missing) {
            lookError = lstat(next.c_str(), &st) == 0 ? 0 : errno;
            looked = true;
        }
        if (!missing && lookError == 0 && S_ISLNK(st.st_mode)) {
            // st now describes the link while current stays at the folder holding it, so the next
            // round must look at that folder afresh.
            looked = false;
            if (!TrustedFor(st.st_uid, uid)) {
                if (why) *why = next + " is a link owned by " + OwnerName(st.st_uid) + ", not by " + TrustedOwners(uid);
                return false;
            }
            // Forty links are followed and the next one refuses, which ends links that point at
            // each other.
            if (++links > 40) {
                if (why) *why = path + ": too many levels of links";
                return false;
            }
            char buf[PATH_MAX];
            ssize_t n = readlink(next.c_str(), buf, sizeof buf - 1);
            if (n < 0) {
                if (why) *why = next + ": " + TsSystemReason(errno);
                return false;
            }
            buf[n] = '\0';
            std::vector<std::string> names;
            Split(buf, &names);
            // Pushed in reverse so that the target's first name is popped next. With /a/b a link
            // to ../c/d and e still pending, the walk goes back from /a to the root and ends at
            // /c/d/e.
            for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(*it);
            if (buf[0] == '/') current.clear();
            continue;
        }
        current = next;
    }
    if (resolved) *resolved = current.empty() ? "/" : current;
    return true;
}

namespace {
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool TsMakeTrustedFolder(const std::string& path, mode_t mode, mode_t (*modeFor)(const std::string& resolved)) {
    // The armed error (EIO unless told) is left in errno, so callers can say why.
    if (TsFaultShouldFail(TS_FAULT_MKDIR)) return false;
    std::string resolved;
    if (!TsCheckTrustedPath(path, &resolved, nullptr)) return false;
    if (modeFor) mode = modeFor(resolved);
    if (mkdir(resolved.c_str(), mode) != 0) return false;
    // mkdir takes the umask's bits out of the mode; this puts them back.
    chmod(resolved.c_str(), mode);
    return true;
}

bool TsMakeTrustedFolders(const std::string& path, mode_t mode) {
    if (IsFolder(path)) return true;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/') continue;
        if (IsFolder(prefix)) continue;
        // EEXIST with a folder in place means another process made the level in the meantime, so
        // the loop goes on.
        if (!TsMakeTrustedFolder(prefix, mode) && !(errno == EEXIST && IsFolder(prefix))) return false;
    }
    return IsFolder(path);
}
