#include "safety.h"

#include <string>

#include "TolvarSettings.h"
#include "commands.h"
#include "values.h"
#if !defined(_WIN32)
#include "atomic_file_posix.h"
#include "posix_root.h"
#include "trust_posix.h"
#endif

bool TsCheckBeforeStores(const TsCliOptions& o, std::ostream& out, std::ostream& err, int* status) {
#if !defined(_WIN32)
    // The library's own rules, so the tool refuses exactly what the library
    // would not use, and says why.
    std::string why;
    if (!TsMachineRootTrusted(&why)) {
        *status = TsFailure(o, "refusing TOLVAR_ROOT " + TsMachinePath("") + ": " + why, out, err);
        return false;
    }
    std::string userFolder;
    if (!TsUserConfigFolderTrusted(&userFolder, &why)) {
        *status = TsFailure(o, "refusing the per-user folder " + userFolder + ": " + why, out, err);
        return false;
    }
    if (o.command == "set" && !o.positional.empty()) {
        const TsCatalogueEntry* entry = TsResolveSetting(o.positional[0]);
        if (entry && entry->store != TS_STORE_SYSTEM) {
            CTolvarSettings settings(o.itAdmin ? IT_SETTING_LOC_IT_ADMIN : IT_SETTING_LOC_DEFAULT);
            TsStorePaths paths;
            TsGetStorePaths(settings, &paths);
            const std::string path = TsStoreFile(paths, *entry);
            TsWritePlan plan;
            if (!path.empty() && !TsPlanWrite(path, 0644, true, &plan, &why)) {
                *status = TsFailure(o, "refusing to write " + path + ": " + why, out, err);
                return false;
            }
        }
    }
#else
    (void)out;
    (void)status;
#endif
    // A settings lock that cannot be taken is no warning here: the library
    // then writes nothing, and the failed write says why.
    (void)o;
    (void)err;
    return true;
}
