/*
 * Redirects the machine and home locations by setting environment variables, which child processes
 * inherit, and creates the folders behind them. Since this all lies under root, leaving needs no
 * work of its own.
 */
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/sandbox.h"
#include "support/sandbox_backend.h"

namespace fs = std::filesystem;

namespace {
void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
}  // namespace

void TsSandboxEnter(const std::string& root) {
    SetEnv("TOLVAR_ROOT", root + "/machine");
    SetEnv("HOME", root + "/home");
    SetEnv("XDG_CONFIG_HOME", root + "/home/.config");
    fs::create_directories(root + "/machine");
    fs::create_directories(root + "/home");
    // The running user's passwd home as the folder map finds it (relocated
    // like the machine), where that user's entry is kept.
    const struct passwd* self = getpwuid(geteuid());
    // The home is appended straight after "/machine", so it must start with a slash: /home/u gives
    // root/machine/home/u. A home of "/" alone needs no folder.
    if (self && self->pw_dir && self->pw_dir[0] == '/' && self->pw_dir[1] != '\0') {
        fs::create_directories(root + "/machine" + self->pw_dir);
    }
}

void TsSandboxLeave() {}

void TsSandboxMakeRemovable(const std::string& path) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder on the next increment, so adding the owner's rights here
        // lets it descend into one that was closed.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

bool TsTestRunningUnderWine() { return false; }

std::vector<std::string> TsTestFolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the loop, so an unreadable folder gives no names. The iterator itself leaves
    // out "." and "..".
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
