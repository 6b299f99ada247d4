// A sandboxed installation for the settings object: registry values for the
// bin and installation folders, and per-user data kept in the bin folder so
// every store lies inside the sandbox on both targets.
#ifndef TOLVAR_TESTS_SETTINGS_FIXTURE_H
#define TOLVAR_TESTS_SETTINGS_FIXTURE_H

#include <string>

#include "TolvarSettings.h"
#include "support/recorders.h"
#include "support/sandbox.h"

// Reaches the private members of the settings object.
struct TolvarSettingsTestAccess {
    static BOOL GetSectionAndName(CTolvarSettings& s, long id, char* section, char* key, SETTING_TYPE type) {
        return s.GetSectionAndName(static_cast<TOLVAR_SETTING>(id), section, key, type);
    }
    static BOOL IsSystemSetting(CTolvarSettings& s, long id) {
        return s.IsSystemSetting(static_cast<TOLVAR_SETTING>(id));
    }
    static BOOL IsITSetting(CTolvarSettings& s, long id) { return s.IsITSetting(static_cast<TOLVAR_SETTING>(id)); }
    static BOOL IsAdSetting(CTolvarSettings& s, long id) { return s.IsAdSetting(static_cast<TOLVAR_SETTING>(id)); }
    static BOOL IsToolSetting(CTolvarSettings& s, long id) { return s.IsToolSetting(static_cast<TOLVAR_SETTING>(id)); }
    static BOOL IsDwordSettingValid(CTolvarSettings& s, long id, unsigned long v) {
        return s.IsDwordSettingValid(static_cast<TOLVAR_SETTING>(id), v);
    }
    static BOOL IsSzSettingValid(CTolvarSettings& s, long id, char* text) {
        return s.IsSzSettingValid(static_cast<TOLVAR_SETTING>(id), text);
    }
    static long ToBinary(CTolvarSettings& s, char* text, unsigned char* bytes, int digits) {
        return s.ToBinary(text, bytes, digits);
    }
    static LONG CopyUserSettings(CTolvarSettings& s, BOOL rebuild) { return s.CopyUserSettings(rebuild); }
    static BOOL CreateDefaultSettings(CTolvarSettings& s) { return s.CreateDefaultSettings(); }
    static BOOL CreateDefaultItSettings(CTolvarSettings& s) { return s.CreateDefaultItSettings(); }
    static BOOL SetDefaultSetting(CTolvarSettings& s, const char* sec, const char* key, const char* def,
                                  const char* file) {
        return s.SetDefaultSetting(sec, key, def, file);
    }
    static DWORD QuenzaGetPrivateProfileInt(CTolvarSettings& s, const char* sec, const char* key, int def,
                                            const char* file) {
        return s.QuenzaGetPrivateProfileInt(sec, key, def, file);
    }
    static LONG QuenzaGetPrivateProfileString(CTolvarSettings& s, const char* sec, const char* key, char* buf,
                                              DWORD size, const char* file) {
        return s.QuenzaGetPrivateProfileString(sec, key, buf, size, file);
    }
    static LONG QuenzaItGetPrivateProfileString(CTolvarSettings& s, const char* sec, const char* key, char* buf,
                                                DWORD size, const char* file) {
        return s.QuenzaItGetPrivateProfileString(sec, key, buf, size, file);
    }
    static const CUserSettings& UserSettings(const CTolvarSettings& s) { return s.m_UserSettings; }
    static IT_SETTING_LOC Location(const CTolvarSettings& s) { return s.m_ItSettingLoc; }
    static DWORD TraceHandle(const CTolvarSettings& s) { return s.m_dwTraceHandle; }
    static BOOL TraceOnce(const CTolvarSettings& s) { return s.m_bTraceOnce; }
};

// Reads the fields of a CUserSettings through a copy into a subclass.
struct UserSettingsPeek : CUserSettings {
    explicit UserSettingsPeek(const CUserSettings& other) { CUserSettings::operator=(other); }
    std::string Dest() const { return m_szDestPath; }
    std::string Source() const { return m_szSourcePath; }
    DWORD Handle() const { return m_dwTraceHandle; }
    BOOL Once() const { return m_bTraceOnce; }
    DWORD Corrupted(const std::string& path) { return IsFileCorrupted(path.c_str()); }
};

class SettingsTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registry of a normal installation; per-user data in the bin folder.
    void Install(bool userDataInBin = true, unsigned long featureSet2 = 0);

    TsStorePaths PathsOf(const CTolvarSettings& s) const;
    std::string Ini(const std::string& lines) const;  // joins "a\nb" as "a\r\nb\r\n"

    std::string m_strBin;      // bin folder, no trailing separator
    std::string m_strInstall;  // installation folder, with trailing separator
    std::string m_strMaster;   // master settings file
    std::string m_strUser;     // per-user settings file
    std::string m_strIt;       // IT-policy file (default location)
};

#endif
