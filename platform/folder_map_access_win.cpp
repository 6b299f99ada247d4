// Windows: HKLM grants ordinary users no right to create keys, so a plain
// user's resolution of their folder could never record it in the map. The
// map's key gets a list of its own, kept from the keys above it:
//   SYSTEM and the administrators: everything, on the key and below it;
//   users: read, and create keys, on the key and below it, so the first user
//     of a domain can make the domain's key and every other user of it can
//     make a key of their own there;
//   the creator of a key below: everything on that key (inherited only), so
//     each user sets the Path of their own key and of no one else's.
#include <windows.h>

// After windows.h, whose types it uses.
#include <sddl.h>

#include "folder_map_access.h"

namespace {
// In the form the system gives back (the installer's check reads it). For a
// key CC is KEY_QUERY_VALUE, LC KEY_CREATE_SUB_KEY, SW KEY_ENUMERATE_SUB_KEYS,
// RP KEY_NOTIFY and RC READ_CONTROL: KEY_READ and the creation of keys, but
// not KEY_SET_VALUE (DC).
const char kTsFolderMapAccess[] = "D:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;CCLCSWRPRC;;;BU)(A;CIIO;KA;;;CO)";

std::string Reason(const char* step, DWORD code) { return std::string(step) + " failed with " + std::to_string(code); }
}  // namespace

std::string TsGrantFolderMapAccess(const char* mapKey) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kTsFolderMapAccess, SDDL_REVISION_1, &sd, nullptr)) {
        return Reason("making the map key's access list", GetLastError());
    }
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, mapKey, 0, WRITE_DAC | READ_CONTROL, &key);
    std::string problem;
    if (rc != ERROR_SUCCESS) {
        problem = Reason("opening the map key to change its access", static_cast<DWORD>(rc));
    } else {
        rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
        if (rc != ERROR_SUCCESS) problem = Reason("setting the map key's access", static_cast<DWORD>(rc));
        RegCloseKey(key);
    }
    LocalFree(sd);
    return problem;
}
