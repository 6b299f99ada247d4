// TolvarSettings: read and change the wireless suite's settings by identifier.
//
// This header declares the settings object CTolvarSettings and the per-user
// file provisioner CUserSettings, for C++ programs built with the same
// compiler family as the library; the identifiers come from
// TolvarSettingIds.h. Programs in C, or built with another compiler, use
// TolvarSettingsC.h; TolvarWatch.h receives the change announcements.
//
// Result codes of the typed operations are Windows error codes held in a long:
// ERROR_SUCCESS (0), ERROR_INVALID_DATA (13), ERROR_INVALID_PARAMETER (87) and
// ERROR_NOT_FOUND (1168); each operation below says when it gives which. Every
// operation that touches a store holds the suite-wide settings lock for the
// whole of its file work; a successful change is announced with the broadcast
// "TOLVAR_APP_SETTING_CHANGED_BROADCAST_MSG" (wParam the identifier, lParam
// the value, -1 for text and binary) unless the object was built for
// IT_SETTING_LOC_IT_ADMIN. A rebuilt store is announced with wParam 999.
#ifndef TOLVAR_SETTINGS_H
#define TOLVAR_SETTINGS_H

#include "TolvarDescribe.h"
#include "TolvarSettingIds.h"
#include "TolvarTypes.h"

// Provisions the per-user settings file from the installation's master copy,
// after checking the master's checksum. Holds no resource and takes no lock:
// inside the library it runs under the settings lock of its owner; a program
// using it on its own serialises it itself. One object, one thread at a time.
class TOLVAR_API CUserSettings {
public:
    CUserSettings(DWORD dwTraceHandle = 0, BOOL bTraceOnce = FALSE);
    ~CUserSettings();
    CUserSettings(const CUserSettings& other);
    CUserSettings& operator=(const CUserSettings& other);

    // Copies both paths as given; each must be shorter than 260 bytes.
    void SetPaths(char* szDestPath, char* szSourcePath);
    // TRUE when the destination names an existing file (not a folder).
    BOOL SettingsExist();
    // Verifies the master file, creates and hides the destination folder and
    // copies the master over the destination. TRUE when the copy was made. A
    // missing or corrupted master is reported once per object through the
    // trace library and gives FALSE with the destination untouched.
    BOOL CreateDefaultSettings();
    // Stamps the file's checksum record ("ChkSum"/"Chksum"). Always TRUE.
    BOOL SetChecksum(const char* szFilePath);

protected:
    BOOL FileExists(const char* szPath, BOOL bAcceptFolders);
    BOOL CheckCreateSubFolder(const char* szFolder);
    BOOL VerifyAndCreateFolder(const char* szFolder);
    // Signed byte sum with 32-bit wrap-around; 0 for a count of 0 or less.
    DWORD CalculateBufferChecksum(const char* pBuffer, int nCount);
    // Checksum of the whole file, read in 1024-byte blocks; 0 when it cannot
    // be opened, the sum so far when a read fails.
    DWORD GetFileChecksum(const char* szFilePath);
    // 1 when the file fails its checksum, 0 when it passes.
    DWORD IsFileCorrupted(const char* szFilePath);

    char m_szDestPath[260];
    char m_szSourcePath[260];
    DWORD m_dwTraceHandle;
    BOOL m_bTraceOnce;
};

class CTolvarSettings;

// The five store paths of a settings object, for administration tools.
struct TsStorePaths {
    char master[260];
    char user[260];
    char it[260];
    char adapter[260];
    char itTool[260];
};
TOLVAR_API void TsGetStorePaths(const CTolvarSettings& settings, TsStorePaths* out);

// For installers: readies the machine-wide stores of the object's
// installation, so that every user's first read finds what it copies. Writes
// the master settings file from the built-in defaults and stamps it when
// there is none (*pbMasterWritten, which may be null, tells), then gives every
// missing IT-policy key its default. Holds the settings lock. TRUE when both
// files are there afterwards; on FALSE the caller finds the system's reason
// in errno (Linux) or GetLastError (Windows).
TOLVAR_API BOOL TsPrepareMachineStores(CTolvarSettings& settings, BOOL* pbMasterWritten);

// TRUE when the last change announcement that this thread made through the
// library was really posted: on Linux to a session bus (FALSE without one),
// on Windows to the top-level windows. FALSE before any announcement.
TOLVAR_API BOOL TsLastChangeAnnounced();

// Scoped hold of the suite-wide settings lock "QUENZA_SETTINGS_LOCK", the
// one every write and repair takes (and on Windows every read), for a program
// that reads a store file itself or makes several changes that other writers
// must never come between. On Linux other programs' reads do not wait for a
// hold: they see each write of it as it lands, so changes that readers must
// see in one step belong in one store and one batch (TolvarLoadValues
// replaces each store once). The
// lock admits its owning thread again, so the library's operations called
// while it is held do not wait; each holder gives back exactly the hold it
// took, on every way out. A lock that could not be taken is not held: it is
// reported through the trace library (once while holds keep failing), reads
// go on without it, and no store is written (the writes fail as failed store
// writes). One holder, one thread.
class TOLVAR_API CSettingsLock {
public:
    CSettingsLock();
    ~CSettingsLock();
    // Gives the hold back; a second call does nothing.
    void Unlock();
    bool IsHeld() const { return m_hMutex != nullptr; }

private:
    CSettingsLock(const CSettingsLock&) = delete;
    CSettingsLock& operator=(const CSettingsLock&) = delete;
    void* m_hMutex;
};

// Readies the settings lock as a hold would, without taking it: on Linux the
// lock files beside the stores of the settings objects made so far in this
// process, wherever this process can write (opened or made, owner, mode and
// links checked); on Windows the mutex. TRUE; or FALSE with the place and the
// system's reason in szWhy (may be null), cut to dwSize bytes and ended.
TOLVAR_API BOOL TsSettingsLockReady(char* szWhy, DWORD dwSize);

// The settings object. Construction settles the five store paths once and
// opens no store; every typed operation takes the settings lock itself where
// it needs it. One object may serve several threads.
//
// The settings lock is one suite-wide lock (Windows: the named mutex
// "QUENZA_SETTINGS_LOCK"; POSIX: an flock on the file of that name beside each
// store, in the stores' folders this process can write). Every write, and
// every read on Windows, takes it for the whole of its file work, repairs
// included, and gives it back on every way out, an exception passing through
// included. On POSIX a read takes no lock at all: a store is only ever
// replaced whole by a rename, so a read sees the store before a write or after
// it, whole, and never waits for a writer (whose hold lasts across the fsync
// of its new file). Only a read that finds its value missing or damaged in a
// store that has a repair takes the lock, and then reads once more under it
// and repairs only when that read still misses, so it never undoes what
// another program wrote meanwhile. A read that starts after a write returned
// sees that write. The lock waits without limit while another thread or
// process holds it, and it admits the thread that already owns it again at
// once, so a program may call these operations while it holds the lock itself
// (its own hold keeps every other writer out for as long as it lasts). A
// change is announced only after the lock was given back, and announcing never
// waits on a receiver.
//
// Results and out-values, for every typed operation:
//   ERROR_SUCCESS (0)            done; the out-value holds the value.
//   ERROR_INVALID_DATA (13)      the identifier is a read-only system setting
//                                (flag, number and text writes, flag and number
//                                reads), or the stored value is missing or not
//                                valid even after the repair (per-user reads,
//                                and number reads of the IT-tool and
//                                adapter-defaults stores, which have none).
//   ERROR_INVALID_PARAMETER (87) the identifier is not in the catalogue or is
//                                of another kind; a null pointer or an empty
//                                buffer; a value refused by the value rules;
//                                an IT-policy or IT-tool flag that holds
//                                neither 0 nor 1; the store file could not be
//                                written, or the settings lock beside it could
//                                not be taken (then nothing is written).
//   ERROR_NOT_FOUND (1168)       text reads only: see GetSetting (text).
// A flag, number or binary read that answers anything but 0 leaves the
// out-value exactly as it was; what a text read leaves in its buffer is given
// with that operation. A write that answers anything but 0 announces nothing.
//
// A read that finds a per-user key missing (or, for flags, holding neither 0
// nor 1) first replaces the whole per-user file with a copy of the
// installation's master file and announces 999 (SETTINGS_RESET_NOTIFY); values
// the user changed in that file are lost with it. A read that finds an
// IT-policy key missing writes the missing IT-policy defaults and announces
// 999, except in an object built for IT_SETTING_LOC_IT_ADMIN.
class TOLVAR_API CTolvarSettings {
public:
    CTolvarSettings(IT_SETTING_LOC location = IT_SETTING_LOC_DEFAULT, DWORD dwTraceHandle = 0, BOOL bTraceOnce = FALSE);
    ~CTolvarSettings();
    CTolvarSettings(const CTolvarSettings& other);
    CTolvarSettings& operator=(const CTolvarSettings& other);

    // Flag read: 0 with 1 or 0 in *pbValue. 13 for a system setting or a
    // per-user value that stays other than 0 or 1 after the repair; 87 for an
    // identifier that is no flag, a null pointer, or an IT-policy or IT-tool
    // value other than 0 or 1.
    long GetSetting(TOLVAR_SETTING setting, int* pbValue);
    // Flag write: stores "1" for any nonzero value, "0" for zero, and
    // announces the value exactly as passed (a write of 5 stores "1" and
    // announces 5). 13 for a system setting; 87 for an identifier that is no
    // flag or a failed file write.
    //
    // Beware: an int argument picks this overload, so
    // SetSetting(SETTING_INTERVAL, 30000) is a flag write of a number setting
    // and answers 87. Pass an unsigned value (30000u, a DWORD), or say which
    // kind is meant with SetNumberSetting / SetFlagSetting below.
    long SetSetting(TOLVAR_SETTING setting, int bValue);
    // Number read: 0 with the 32-bit value in *pdwValue. An IT-policy value
    // that no repair can supply answers 0 with 0xFFFFFFFF; in the other
    // stores a missing value answers 13. 13 also for a system setting and for
    // an identifier that is no number outside the IT-policy and IT-tool
    // stores (87 there) and a null pointer (87).
    long GetSetting(TOLVAR_SETTING setting, unsigned long* pdwValue);
    // Number write: the value as a signed 32-bit decimal. 87, before the lock
    // is taken and with nothing announced, for 0xFFFFFFFF, a value above
    // 0xFFFFFFFF or outside the setting's range (Interval and
    // BalloonTipTimeout 10000 to 2147483647; AutoConnect, ProfileConnectivity
    // and SecurityLevel 0 to 2; ExportOption 1 to 3); 13 for a system
    // setting; 87 for an identifier that is no number or a failed file write.
    long SetSetting(TOLVAR_SETTING setting, unsigned long dwValue);
    // Text read into szValue, always NUL-terminated and cut to dwSize-1
    // characters; a cut value still answers 0.
    //   0     the value (system settings: read from the registry).
    //   1168  system setting: its registry value cannot be read. Per-user
    //         setting: the key was missing and the per-user file was just
    //         made anew from the master copy; the repaired value IS in
    //         szValue. The next read of the key answers 0.
    //   13    per-user setting still missing after the repair; szValue
    //         holds as much of the marker "<xdefaultx>" as fits.
    //   87    no text setting, a null buffer or dwSize 0 (buffer untouched).
    // A buffer of fewer than 12 bytes cannot tell a missing key from a
    // value: such a read answers 0 with the cut marker in szValue.
    long GetSetting(TOLVAR_SETTING setting, char* szValue, unsigned long dwSize);
    // Text write. 13, before the lock is taken, for a system setting; 87,
    // before the lock is taken, for a text longer than its limit (ImportPath
    // and ExportPath 260 bytes, DefEAPSIMID 59, every other identifier only
    // the empty text), a null pointer, a line break in the text or the text
    // "<xdefaultx>", which a read takes for a missing key; 87 for a
    // failed file write. A value beginning or ending with a blank or a quote
    // reads back as written. Announced with the value 0xFFFFFFFF.
    long SetSetting(TOLVAR_SETTING setting, char* szValue);
    long SetSetting(TOLVAR_SETTING setting, const char* szValue);
    // A null text, which both text writes refuse with 87.
    long SetSetting(TOLVAR_SETTING setting, decltype(nullptr)) {
        return SetSetting(setting, static_cast<const char*>(nullptr));
    }
    // Binary read of exactly dwLength bytes, on 0 only; on any other result
    // pData is left untouched. The answers are those of the per-user text
    // read (1168 after a repair, 13 still missing), and 87 for a system or
    // non-binary setting or a null buffer with a nonzero length. Digits the
    // store lacks read as zero bytes.
    long GetSetting(TOLVAR_SETTING setting, unsigned char* pData, unsigned long dwLength);
    // Binary write of dwLength bytes, at most 127, as two lower-case
    // hexadecimal digits per byte. 87 for a system or non-binary setting, a
    // longer value, a null pointer with a nonzero length, or a failed file
    // write. Announced with the value 0xFFFFFFFF.
    long SetSetting(TOLVAR_SETTING setting, unsigned char* pData, unsigned long dwLength);
    long SetSetting(TOLVAR_SETTING setting, const unsigned char* pData, unsigned long dwLength);

    // An unsigned argument is a number, on every target (DWORD is unsigned
    // int on 64-bit Linux and unsigned long on Windows).
    long SetSetting(TOLVAR_SETTING setting, unsigned int dwValue) {
        return SetSetting(setting, static_cast<unsigned long>(dwValue));
    }
    // long and 64-bit arguments do not say which kind is meant.
    long SetSetting(TOLVAR_SETTING setting, long value) = delete;
    long SetSetting(TOLVAR_SETTING setting, long long value) = delete;
    long SetSetting(TOLVAR_SETTING setting, unsigned long long value) = delete;

    // The same writes, named by kind, for callers that pass literals.
    long SetFlagSetting(TOLVAR_SETTING setting, BOOL bValue) { return SetSetting(setting, static_cast<int>(bValue)); }
    long SetNumberSetting(TOLVAR_SETTING setting, DWORD dwValue) {
        return SetSetting(setting, static_cast<unsigned long>(dwValue));
    }

    // Number and flag reads named by kind, into the 32-bit types a program
    // declares: a DWORD is unsigned int on Linux (where unsigned long is 64
    // bits wide) and unsigned long on Windows; both work on both. The answers
    // are those of the GetSetting above; on failure the variable is untouched.
    long GetSetting(TOLVAR_SETTING setting, unsigned int* pdwValue) {
        if (!pdwValue) return ERROR_INVALID_PARAMETER;
        unsigned long value = 0;
        const long result = GetSetting(setting, &value);
        if (result == ERROR_SUCCESS) *pdwValue = static_cast<unsigned int>(value);
        return result;
    }
    long GetNumberSetting(TOLVAR_SETTING setting, DWORD* pdwValue) { return GetSetting(setting, pdwValue); }
    long GetFlagSetting(TOLVAR_SETTING setting, int* pbValue) { return GetSetting(setting, pbValue); }

    // FALSE for the adapter-defaults settings, TRUE for every other value.
    BOOL IsSupported(TOLVAR_SETTING setting);

private:
    friend struct TolvarSettingsTestAccess;
    friend struct TsStorePathsAccess;
    friend struct TsDescribeAccess;
    friend struct TsUpkeepAccess;

    BOOL GetSectionAndName(TOLVAR_SETTING setting, char* szSection, char* szName, SETTING_TYPE type);
    BOOL IsSystemSetting(TOLVAR_SETTING setting);
    BOOL IsITSetting(TOLVAR_SETTING setting);
    BOOL IsAdSetting(TOLVAR_SETTING setting);
    BOOL IsToolSetting(TOLVAR_SETTING setting);

    BOOL PreparePaths();

    BOOL GetSystemSzSetting(TOLVAR_SETTING setting, char* szValue, unsigned long dwSize);
    BOOL GetSystemBoolSetting(TOLVAR_SETTING setting, int* pbValue);
    BOOL GetSystemDwordSetting(TOLVAR_SETTING setting, unsigned long* pdwValue);
    BOOL GetSystemBinarySetting(TOLVAR_SETTING setting, unsigned char* pData, unsigned long dwLength);

    BOOL IsDwordSettingValid(TOLVAR_SETTING setting, unsigned long dwValue);
    BOOL IsSzSettingValid(TOLVAR_SETTING setting, char* szValue);
    BOOL QuenzaWritePrivateProfileString(const char* szSection, const char* szKey, const char* szValue,
                                         const char* szFile);
    long ToAscii(unsigned char* pData, char* szText, int nCount);
    long ToBinary(char* szText, unsigned char* pData, int nDigits);

    DWORD QuenzaGetPrivateProfileInt(const char* szSection, const char* szKey, int nDefault, const char* szFile);
    LONG QuenzaGetPrivateProfileString(const char* szSection, const char* szKey, char* szBuffer, DWORD dwSize,
                                       const char* szFile);
    DWORD QuenzaItGetPrivateProfileInt(const char* szSection, const char* szKey, int nDefault, const char* szFile);
    LONG QuenzaItGetPrivateProfileString(const char* szSection, const char* szKey, char* szBuffer, DWORD dwSize,
                                         const char* szFile);
    LONG CopyUserSettings(BOOL bRebuildAllowed);

    BOOL CreateDefaultSettings();
    BOOL CreateDefaultItSettings();
    BOOL SetDefaultSetting(const char* szSection, const char* szKey, const char* szDefault, const char* szFile);

    // Posts the change broadcast unless this object is for IT administration.
    void PostChange(DWORD wParam, DWORD lParam);
    // Posts it whatever the location (a per-user file made anew).
    void PostChangeAnywhere(DWORD wParam, DWORD lParam);
    // Before a per-user write: a missing per-user file is first provisioned
    // as a read would (CopyUserSettings), so the next read's repair cannot
    // replace the value written. FALSE when there is still no file.
    BOOL ProvideUserSettings();

    char m_szMasterSettingsPath[260];
    char m_szUserSettingsPath[260];
    char m_szItSettingsPath[260];
    char m_szAdSettingsPath[260];
    char m_szItToolPath[260];
    CUserSettings m_UserSettings;
    DWORD m_dwTraceHandle;
    BOOL m_bTraceOnce;
    IT_SETTING_LOC m_ItSettingLoc;
};

#endif  // TOLVAR_SETTINGS_H
