#include "safety.h"

#include <string>

#include "TolvarAdmin.h"
#include "TolvarSettings.h"
#include "commands.h"

bool TsCheckBeforeStores(const TsCliOptions& o, std::ostream& out, std::ostream& err, int* status) {
    // The library's own rules, so the tool refuses exactly what the library
    // would not use, and says why. A settings lock that cannot be taken is
    // no warning here: the library then writes nothing, and the failed write
    // says why.
    char where[1024];
    char why[1024];
    if (!TsCheckMachineRoot(where, sizeof where, why, sizeof why)) {
        *status = TsFailure(o, std::string("refusing TOLVAR_ROOT ") + where + ": " + why, out, err);
        return false;
    }
    if (!TsCheckUserFolder(where, sizeof where, why, sizeof why)) {
        *status = TsFailure(o, std::string("refusing the per-user folder ") + where + ": " + why, out, err);
        return false;
    }
    return true;
}

bool TsCheckStoreToWrite(const TsCliOptions& o, const std::string& path, std::ostream& out, std::ostream& err,
                         int* status) {
    char why[1024];
    if (path.empty() || TsCheckStoreFile(path.c_str(), why, sizeof why)) return true;
    *status = TsFailure(o, "refusing to write " + path + ": " + why, out, err);
    return false;
}
