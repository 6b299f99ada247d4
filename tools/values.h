// Setting names and values as the tool reads and prints them: pure functions,
// no I/O and no library calls, so they can be unit tested.
#ifndef TOLVAR_TOOLS_VALUES_H
#define TOLVAR_TOOLS_VALUES_H

#include <stddef.h>

#include <string>
#include <vector>

#include "json_out.h"
#include "setting_view.h"

// Longest binary value the library stores.
const size_t kTsMaxBinaryBytes = TOLVAR_MAX_BINARY_LENGTH;

// A setting by its enumerator (with or without "SETTING_"), its INI key or
// registry value name, or its number; case-insensitive. Null when unknown.
const TsSetting* TsResolveSetting(const std::string& text);

// The catalogued settings nearest to an unknown name, nearest first.
std::vector<const TsSetting*> TsClosestSettings(const std::string& text, size_t count);

// Edit distance (insert, delete, replace, swap of neighbours), ignoring
// ASCII case.
size_t TsEditDistance(const std::string& a, const std::string& b);

// The enumerator without its "SETTING_" prefix ("HIDE_TRAY_ICON").
std::string TsShortName(const TsSetting& entry);

// The message for an unknown setting, naming the closest ones.
std::string TsUnknownSettingMessage(const std::string& text);

// The candidates nearest to a mistyped word (case ignored), nearest first,
// at most count of them and none further than maxDistance.
std::vector<std::string> TsClosestWords(const std::string& text, const std::vector<std::string>& candidates,
                                        size_t count, size_t maxDistance);

// A number of the command line (an option's operand, not a setting's value):
// decimal or 0x-hexadecimal, 0 to 0xFFFFFFFF; no sign, no blanks, no junk.
// True and the value, or false and a one-line reason.
bool TsParseNumber(const std::string& text, unsigned long* value, std::string* error);

// One value of a setting: its kind and its value text in the library's one
// form (a flag "0" or "1", a number its unsigned decimal digits, a text as it
// is, binary data two lower-case hexadecimal digits a byte), the form that
// TolvarGetValueText gives and TolvarSetValueText takes.
struct TsValue {
    SETTING_TYPE kind = SETTING_TYPE_BOOL;
    std::string text;
};

// The rule a write of the setting must keep: flags and numbers between
// minimum and maximum, texts and binary values of at most maxBytes bytes.
// The system settings are read only and have none.
struct TsRule {
    bool readOnly = false;
    unsigned long minimum = 0;
    unsigned long maximum = 0;
    size_t maxBytes = 0;
};
// From the library's description of the setting.
TsRule TsRuleOf(const TsSetting& entry);

// The values a write of the setting accepts, as the library checks them:
// "0 or 1", "10000 to 2147483647", "text of at most 59 bytes", ...
std::string TsValueRange(const TsSetting& entry);
// A value text of the setting as the library's own check takes or refuses it
// (TolvarCheckValueText), so set, load and the library's writes mean the same
// by every text: true and the value in its one form (numbers may be given
// as 0x and hexadecimal digits, binary data in either letter case), or false
// and the library's reason. The system settings refuse every value.
bool TsParseValue(const TsSetting& entry, const std::string& text, TsValue* value, std::string* error);
// The command line's spellings of a flag (true/false, on/off, yes/no, in any
// letter case) as the value text "1" or "0"; any other text, and the text of
// a setting that is no flag, as it stands. Only set takes them: a file for
// load holds value texts, as a store does.
std::string TsCommandLineValueText(const TsSetting& entry, const std::string& text);
// The value as the tool prints it (its value text), and as JSON: flags and
// numbers as numbers, text in the form of TsJsonText, binary as its
// hexadecimal digits.
std::string TsValueText(const TsValue& value);
TsJson TsValueJson(const TsValue& value);

std::string TsFormatHex(const unsigned char* bytes, size_t count);
std::string TsFormatNumber(unsigned long value);

const char* TsKindName(SETTING_TYPE kind);  // flag, number, text, binary
const char* TsStoreName(int store);         // user, it, adapter, it-tool, system
const char* TsStoreLabel(int store);        // per-user, IT-policy, adapter-defaults, IT-tool, system
bool TsParseStoreName(const std::string& text, int* store);
bool TsParseKindName(const std::string& text, SETTING_TYPE* kind);  // any letter case

// "ERROR_INVALID_PARAMETER (87)" and the like.
std::string TsResultName(long code);
// What a result code means for this setting, as one sentence. reason: the
// system's words for what failed (TsSystemReason right after the call), said
// after a write that failed; empty when there was none.
std::string TsResultMeaning(long code, const TsSetting& entry, bool write, const std::string& reason = std::string());

// A system message made fit for the middle of a sentence: its first letter in
// lower case ("permission denied"), unless the second is a capital too, as in
// an acronym ("EACCES").
std::string TsLowerFirstLetter(std::string text);

#endif
