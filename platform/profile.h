// Private profile (INI) files: the only way the library reads and writes a
// store. Windows: GetPrivateProfileIntA / GetPrivateProfileStringA /
// WritePrivateProfileStringA. POSIX: the project's own INI engine.
//
// Section and key names compare case-insensitively; the first matching section
// and key win; a missing file has no sections.
#ifndef TOLVAR_PLATFORM_PROFILE_H
#define TOLVAR_PLATFORM_PROFILE_H

#include <memory>
#include <string>
#include <string_view>

#include "TolvarTypes.h"

// The value as a decimal number with an optional sign, low 32 bits kept; the
// default itself when file, section or key is missing or unreadable.
DWORD TsGetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* file);

// The value (or the default text when missing) with blanks trimmed and one
// pair of enclosing quotes removed, cut to size-1 characters and terminated.
// Returns the number of characters copied; 0 and nothing written for size 0.
DWORD TsGetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                                const char* file);

// Creates file, section and key as needed or replaces the value, changing no
// other byte of the file. Nonzero on success. Refuses (0, file unchanged) a
// null argument and a section, key or value holding CR or LF. The file is
// never rewritten in place: the new text goes to a file beside it that then
// replaces it in one step (Windows: the system's function edits a copy, see
// CProfileBatch), so a crash leaves the old file or the new one.
BOOL TsWritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);

// Several reads and writes of one file that land as one change: the file goes
// from before to after in one step or not at all. POSIX: the file is read
// once, reads and writes work on that copy as the functions above would on
// the file, and Commit writes the result with one atomic replace. Windows:
// the first write copies the file to "<file>.tmp-<pid>-<hex>" beside it, the
// system's profile functions read and edit that copy, and Commit flushes it
// and renames it over the file (atomic_file_win.h); a batch that ends without
// Commit removes its copy, and a store that is read-only or a folder takes
// no write. Not safe for concurrent use; the caller holds the settings lock
// throughout.
class CProfileBatch {
public:
    explicit CProfileBatch(const char* file);

    // As TsGetPrivateProfileString on the file with this batch's writes made.
    DWORD GetString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size);
    // As TsWritePrivateProfileString; TRUE means the edit was taken and the
    // file changes at Commit. FALSE (nothing taken) where the function would
    // refuse or fail: the refused names and values, a file that exists but
    // cannot be read or written back as it was. On Windows a write that the
    // system's function fails leaves the copy in doubt, so Commit then fails.
    BOOL WriteString(const char* section, const char* key, const char* value);
    // The bytes the file holds once committed. False when the batch keeps no
    // copy (no write taken yet, or a file that could not be read): then the
    // file itself holds them.
    bool PendingBytes(std::string* bytes);
    // Writes the taken edits; TRUE when there were none. FALSE when the file
    // could not be replaced (it is then as it was).
    BOOL Commit();

private:
    CProfileBatch(const CProfileBatch&) = delete;
    CProfileBatch& operator=(const CProfileBatch&) = delete;

    void Load();

    std::string m_strFile;
    // POSIX only: the copy of the file and what is known about it.
    bool m_bLoaded = false;    // the file has been read
    bool m_bWritable = false;  // edits may be taken (readable or missing, converts back exactly)
    bool m_bUtf16 = false;     // written back as UTF-16LE
    bool m_bChanged = false;   // an edit changed the text
    int m_nLoadError = 0;      // why edits are not taken (errno of the read)
    std::string m_strText;     // the file's text as the engine edits it
    // Windows only: the copy the writes go to, and the system's error of a
    // write into it that failed (0: none did).
    std::shared_ptr<struct TsStoreCopy> m_pCopy;
    DWORD m_dwFailure = 0;
};

#endif
