// The INI text engine behind the POSIX profile functions. It works on text in
// memory and does no I/O, so a store's bytes can be examined and edited
// without touching a file.
//
// Rules (the ones Windows callers and stored files depend on):
// - A section line is '[' name ']' after optional blanks; text after ']' is
//   ignored. A line starting with '[' but without ']' is no section line.
// - A key line is a line inside a section holding '='; the key is the text
//   before the first '=', the raw value the rest of the line. Blanks around
//   both are tolerated on reading. Lines before the first section, ';'
//   comment lines and lines without '=' are no keys.
// - Names compare case-insensitively (ASCII folding) with blanks at both ends
//   ignored; only the first matching section counts, and in it the first
//   matching key.
// - A line ends at CR LF, LF or a lone CR (CRs before an LF belong to its
//   line end); the last line may lack a line end. A value ends at a NUL.
// - Edits change only the edited line, or insert whole new lines.
#ifndef TOLVAR_PLATFORM_INI_ENGINE_H
#define TOLVAR_PLATFORM_INI_ENGINE_H

#include <string>
#include <string_view>
#include <vector>

#include "TolvarTypes.h"

// Finds section/key. On success *value is the stored value with blanks
// trimmed at both ends and one pair of enclosing matching quotes removed (a
// view into text).
bool TsIniFind(std::string_view text, std::string_view section, std::string_view key, std::string_view* value);

// The value as a string read returns it: blanks trimmed at both ends, then
// one pair of enclosing matching quotes (both " or both ') removed when at
// least two characters remain.
std::string_view TsIniCookValue(std::string_view raw);

// The default text as a string read returns it: trailing spaces dropped,
// nothing else changed; null reads as "".
std::string_view TsIniCookDefault(const char* defaultText);

// The integer meaning of a cooked value: leading blanks, one optional sign,
// decimal digits up to the first other character, low 32 bits kept. False for
// an empty value, for which callers use their default; a value without digits
// is 0.
bool TsIniParseInt(std::string_view value, DWORD* result);

// Copies text into buffer as at most size-1 characters plus NUL and returns
// the count copied; writes nothing and returns 0 for a null buffer or size 0.
DWORD TsIniCopyOut(std::string_view text, char* buffer, DWORD size);

// Whether a write of these names and value may go into a file: none may hold
// CR or LF, a section name may not hold ']', a key may not hold '=' or begin
// (after blanks) with '[' or ';'. Anything else would not read back as
// written, or could add lines of its own to the file.
bool TsIniCanWrite(std::string_view section, std::string_view key, std::string_view value);

// Sets section/key to value in text: replaces the value of an existing key
// (the bytes from after its '=' to its line end; nothing else changes), or adds
// "key=value" CR LF after the last key line of the section (right after the
// section line when it has no keys), or appends the section line and the key
// line at the end of the text. A last line without a line end gets CR LF
// before anything is added after it. False, with text unchanged, when
// TsIniCanWrite refuses.
bool TsIniSet(std::string* text, std::string_view section, std::string_view key, std::string_view value);
// The same, telling in *changed whether any byte of text changed.
bool TsIniSet(std::string* text, std::string_view section, std::string_view key, std::string_view value, bool* changed);

// The stored form of a text value that must read back exactly as given: the
// value itself, or the value inside one added pair of double quotes when a
// read would change it otherwise (it begins or ends with a blank or a tab,
// which reads drop, or is enclosed in a pair of matching quotes, which reads
// take off). TsIniCookValue of the result is the value again.
std::string TsIniQuoteValue(std::string_view value);

// One line of an INI text as the engine reads it, for callers that walk a
// whole file (a load): its number (from 1), what it is, the section it
// stands in, and for a key line the key and the value as a read returns it.
struct TsIniLine {
    enum Kind {
        INI_LINE_SECTION,
        INI_LINE_KEY,
        INI_LINE_COMMENT,
        INI_LINE_BLANK,
        INI_LINE_OTHER
    } kind = INI_LINE_OTHER;
    size_t number = 0;
    std::string_view text;     // the line without its line end, blanks trimmed
    std::string_view section;  // the section line's name, or the section a key stands in ("" before any)
    std::string_view key;
    std::string_view value;  // cooked, as TsIniFind gives it
};
// Every line of text in order, by the rules above (a ';' line is a comment,
// a line without '=' outside the rules is INI_LINE_OTHER, and so is a line starting
// with '[' without ']').
std::vector<TsIniLine> TsIniLines(std::string_view text);

// A file that opens with the UTF-16LE byte-order mark is read and written in
// UTF-16LE, as Windows does (Notepad's "Unicode"); the engine works on its
// text converted to UTF-8, the multibyte code page of the POSIX build.
bool TsIniIsUtf16(std::string_view bytes);

// The text of a UTF-16LE file (mark dropped) as UTF-8. A unit that has no
// character (a lone surrogate, an odd last byte) reads as '?' and makes the
// result false: such a file could not be written back as it was.
bool TsIniFromUtf16(std::string_view bytes, std::string* text);

// UTF-8 text as a UTF-16LE file with its byte-order mark. False, with *bytes
// unspecified, when the text is no valid UTF-8.
bool TsIniToUtf16(std::string_view text, std::string* bytes);

// Whether the text is valid UTF-8 (so has a UTF-16 form).
bool TsIniIsUtf8(std::string_view text);

// TsIniCanWrite, and each of section, key and value is UTF-8 on its own: a
// byte sequence that only becomes a character once the pieces are joined
// ("\xc3" and "\xa9") has no form in a UTF-16 file.
bool TsIniCanWriteUtf16(std::string_view section, std::string_view key, std::string_view value);

// TsIniSet on the bytes of a UTF-16LE file (mark included). False, with the
// bytes unchanged, when the file does not convert exactly or the write is
// refused by TsIniCanWriteUtf16: no other byte of the file may change.
bool TsIniSetUtf16(std::string* bytes, std::string_view section, std::string_view key, std::string_view value,
                   bool* changed);

#endif
