// Reads a store file's text the strict way the harnesses need: every line is
// blank, a comment, a [section] or key=value, and the last line is ended.
#ifndef TOLVAR_TESTS_SETTINGS_STORE_TEXT_H
#define TOLVAR_TESTS_SETTINGS_STORE_TEXT_H

#include <map>
#include <string>

// Empty when the text is sound, else what is wrong (the first bad line).
// Keys are "section/key" in lower case; values keeps the last value of each
// key, counts how often each appears. Either may be null.
std::string TsTestParseStore(const std::string& text, std::map<std::string, std::string>* values,
                             std::map<std::string, int>* counts);

// Empty when the text of a settings file (master or per-user) parses and
// holds every per-user setting exactly once with a value of its kind, else
// the fault; *values (may be null) gets the values as TsTestParseStore reads
// them.
std::string TsTestWholeSettingsText(const std::string& text, std::map<std::string, std::string>* values);

#endif
