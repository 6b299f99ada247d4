// The in-memory form of a registry hive and its REGEDIT4 text, without any
// I/O, so the POSIX registry backend and the fuzzer share one parser.
//
// Text form:
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Tolvar]
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,ff
//   "Other"=hex(7):41,00,00,00
//   @="default value"
//
// Names compare case-insensitively (ASCII letters) and keep the case they were
// first created with. A line that cannot be read never stops the parse and is
// never lost: it is kept verbatim with the key it stood under (with the root
// before the first key line) and written back after that key's values. So a
// program that does not understand a line, or the cut tail of a truncated
// hive, does not take it away from the programs that wrote it.
#ifndef TOLVAR_PLATFORM_HIVE_H
#define TOLVAR_PLATFORM_HIVE_H

#include <stddef.h>

#include <string>
#include <unordered_map>
#include <vector>

// Windows' own limits, also applied here so a hive written on one side can be
// imported on the other.
const size_t kTsHiveMaxKeyNameLength = 255;
const size_t kTsHiveMaxDepth = 512;

struct TsHiveValue {
    std::string name;  // empty: the default value ("@")
    unsigned long type = 1;
    // String form: the text without terminator. Hex form: the bytes as they
    // stand in the file. A REG_DWORD in dword form: four bytes, little-endian.
    std::string data;
    enum Form { kString, kDword, kHex } form = kString;

    bool operator==(const TsHiveValue& other) const {
        return name == other.name && type == other.type && data == other.data && form == other.form;
    }
};

struct TsHiveKey {
    std::string name;
    std::vector<TsHiveValue> values;
    std::vector<TsHiveKey> subkeys;
    // Lines of this key's block that are not understood (unreadable values,
    // comments, deletion entries, a key line of another root and what follows
    // it), verbatim without their line end, in the order they stood; the
    // lines of one wrapped value are one entry, joined by LF.
    std::vector<std::string> keptLines;

    TsHiveKey* FindChild(const std::string& childName);
    const TsHiveKey* FindChild(const std::string& childName) const;
    // The child of that name, appended when missing (*created tells which).
    TsHiveKey& ChildOrCreate(const std::string& childName, bool* created);
    bool RemoveChild(const std::string& childName);

    const TsHiveValue* FindValue(const std::string& valueName) const;
    // Replaces the value of that name (keeping the stored name's case) or
    // appends it. False when nothing changed.
    bool PutValue(const TsHiveValue& value);

    bool operator==(const TsHiveKey& other) const {
        return name == other.name && values == other.values && subkeys == other.subkeys && keptLines == other.keptLines;
    }
    bool operator!=(const TsHiveKey& other) const { return !(*this == other); }

private:
    // Position of each child by its case-folded name, so a key with many
    // children (the per-user folder map) is searched in constant time and a
    // parse stays linear. Rebuilt whenever it no longer covers subkeys.
    mutable std::unordered_map<std::string, size_t> m_childIndex;
    void IndexChildren() const;
};

// True when the two names are equal ignoring the case of ASCII letters.
bool TsHiveNamesEqual(const std::string& a, const std::string& b);

// Splits a sub-key path ("Software\Tolvar\...") into its names. A single
// trailing backslash is tolerated, as the registry does. False for an empty
// name inside the path, a name longer than kTsHiveMaxKeyNameLength, a line
// break in a name or a path deeper than kTsHiveMaxDepth.
bool TsHiveSplitPath(const std::string& path, std::vector<std::string>* names);

// The key at that path below root, or null.
TsHiveKey* TsHiveFind(TsHiveKey& root, const std::vector<std::string>& names);
const TsHiveKey* TsHiveFind(const TsHiveKey& root, const std::vector<std::string>& names);
// The key at that path, created with its parents when missing.
TsHiveKey& TsHiveCreate(TsHiveKey& root, const std::vector<std::string>& names, bool* created);

// A text value in the form the file can hold: quoted text, or hex(1) with a
// terminator when the text holds a line break (a quoted text cannot).
TsHiveValue TsHiveTextValue(const std::string& name, unsigned long type, const std::string& text);
TsHiveValue TsHiveDwordValue(const std::string& name, unsigned long value);

struct TsHiveParseInfo {
    bool header = false;   // the first line was REGEDIT4
    int skippedLines = 0;  // lines not understood (kept in keptLines)
};

// Parses REGEDIT4 text (CR LF or LF line ends) into *root, which is cleared
// first. Only keys below HKEY_LOCAL_MACHINE are kept.
void TsHiveParse(const std::string& text, TsHiveKey* root, TsHiveParseInfo* info);

// The REGEDIT4 text of the tree, with LF line ends.
std::string TsHiveSerialise(const TsHiveKey& root);

#endif
