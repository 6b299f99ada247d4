/*
 * Copies the library's setting catalogue into one vector on first use and answers every lookup
 * from it. The vector does not change once filled, so the pointers handed out stay good while the
 * program runs.
 */
#include "setting_view.h"

#include <vector>

namespace {
const std::vector<TsSetting>& All() {
    static const std::vector<TsSetting> all = [] {
        std::vector<TsSetting> settings;
        const TOLVAR_DWORD count = TolvarGetSettingCount();
        for (TOLVAR_DWORD i = 0; i < count; ++i) {
            TOLVAR_SETTING_INFO info = {};
            info.cbSize = sizeof info;
            // An index the library cannot describe is skipped, so a position in the vector need
            // not equal the catalogue index.
            if (TolvarGetSettingAt(i, &info) != ERROR_SUCCESS) continue;
            settings.push_back({static_cast<TOLVAR_SETTING>(info.nSetting), info.szName, info.szSection, info.szKey,
                                static_cast<SETTING_TYPE>(info.nKind), info.nStore, info.dwMinimum, info.dwMaximum,
                                info.dwMaxLength, info.dwFlags});
        }
        return settings;
    }();
    return all;
}
}  // namespace

const TsSetting* TsSettings(size_t* count) {
    *count = All().size();
    return All().data();
}

const TsSetting* TsFindSettingById(long id) {
    for (const TsSetting& s : All()) {
        if (static_cast<long>(s.id) == id) return &s;
    }
    return nullptr;
}
