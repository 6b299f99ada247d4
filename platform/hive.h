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
// The reader takes the text line by line as the registry editor imports it
// (deletion lines, comments after values, wrapped hex across blank and comment
// lines, the escapes \n and \r), and names compare case-insensitively (ASCII
// letters), keeping the case they were first created with. The writer never
// serialises the tree anew: it edits the file's text, changing only the lines
// of the values that changed, so every other line keeps its bytes, its line
// end and its place, whatever this reader makes of it.
#ifndef TOLVAR_PLATFORM_HIVE_H
#define TOLVAR_PLATFORM_HIVE_H

#include <stddef.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Windows' own limits, also applied here so a hive written on one side can be
// imported on the other.
const size_t kTsHiveMaxKeyNameLength = 255;
const size_t kTsHiveMaxDepth = 512;
const size_t kTsHiveNoLine = static_cast<size_t>(-1);

struct TsHiveValue {
    std::string name;  // empty: the default value ("@")
    unsigned long type = 1;
    // String form: the text without terminator. Hex form: the bytes as they
    // stand in the file. A REG_DWORD in dword form: four bytes, little-endian.
    std::string data;
    enum Form { FORM_STRING, FORM_DWORD, FORM_HEX } form = FORM_STRING;
    // Where the parse found the line(s) that set it last; not compared.
    size_t firstLine = kTsHiveNoLine;
    size_t lastLine = kTsHiveNoLine;

    bool operator==(const TsHiveValue& other) const {
        return name == other.name && type == other.type && data == other.data && form == other.form;
    }
};

struct TsHiveKey {
    std::string name;
    std::vector<TsHiveValue> values;
    std::vector<TsHiveKey> subkeys;
    // Where the parse found the key's own blocks (its key line up to the next
    // key line), the last of them, and the line a new value goes after: the
    // last value or deletion line of that block, or its key line. Not
    // compared.
    std::vector<std::pair<size_t, size_t>> blocks;
    size_t insertAfter = kTsHiveNoLine;

    TsHiveKey* FindChild(const std::string& childName);
    const TsHiveKey* FindChild(const std::string& childName) const;
    // The child of that name, appended when missing (*created tells which).
    TsHiveKey& ChildOrCreate(const std::string& childName, bool* created);
    bool RemoveChild(const std::string& childName);

    const TsHiveValue* FindValue(const std::string& valueName) const;
    // Replaces the value of that name (keeping the stored name's case) or
    // appends it. False when nothing changed.
    bool PutValue(const TsHiveValue& value);
    bool RemoveValue(const std::string& valueName);

    bool operator==(const TsHiveKey& other) const {
        return name == other.name && values == other.values && subkeys == other.subkeys;
    }
    bool operator!=(const TsHiveKey& other) const { return !(*this == other); }

private:
    // Position of each child by its case-folded name, so a key with many
    // children (the per-user folder map) is searched in constant time and a
    // parse stays linear. Rebuilt whenever it no longer covers subkeys.
    mutable std::unordered_map<std::string, size_t> m_mapChildIndex;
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
    bool header = false;   // the first line was REGEDIT4 or the version 5.00 header
    int version = 0;       // 4 or 5 with a header, else 0
    bool utf16 = false;    // UTF-16LE with its byte-order mark, read as UTF-8
    int skippedLines = 0;  // entries the editor would not import (bad lines, values under no key)
    // A wrapped hex value still open at the end of the text: the offset of
    // its last backslash, which a line added behind it would continue.
    size_t openWrap = kTsHiveNoLine;
};

// Parses registry text (REGEDIT4 or version 5.00, 8-bit or UTF-16LE with its
// mark; CR LF, LF or CR line ends) into *root, which is cleared first. Only
// keys below HKEY_LOCAL_MACHINE are kept.
void TsHiveParse(const std::string& text, TsHiveKey* root, TsHiveParseInfo* info);

// The 8-bit text with the tree's changes made in place: a changed value's
// lines are replaced, a new value goes after its key's last value line, a
// new key is added at the end, a removed key's blocks go; every other line
// stays as it was. Empty or blank text starts as "REGEDIT4" and a blank line.
std::string TsHiveRewrite(const std::string& text, const TsHiveKey& root);

// The REGEDIT4 text of the tree, with LF line ends.
std::string TsHiveSerialise(const TsHiveKey& root);

#endif
