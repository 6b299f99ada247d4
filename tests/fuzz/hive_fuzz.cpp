// libFuzzer target for the hive text: any input parses without a fault; the
// text of a tree written from scratch parses back to that tree; an unchanged
// tree writes the text back byte for byte; and one value written into the
// text changes only that value's lines: every other line comes back with its
// bytes and line end, in its order, and the new text reads as the edited tree.
//
// Input layout: one control byte (which value is written, and how), then the
// text.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hive.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The lines of a text with their line ends (CR LF, LF or a lone CR).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t br = text.find_first_of("\r\n", pos);
        size_t end = br == std::string::npos ? text.size() : br + 1;
        if (br != std::string::npos && text[br] == '\r' && end < text.size() && text[end] == '\n') ++end;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    TsHiveKey first;
    TsHiveParseInfo info;
    TsHiveParse(text, &first, &info);

    const std::string written = TsHiveSerialise(first);
    TsHiveKey second;
    TsHiveParseInfo again;
    TsHiveParse(written, &second, &again);
    Check(second == first && again.header && again.skippedLines == 0);
    Check(TsHiveSerialise(second) == written);
    if (info.utf16) return 0;

    // Unchanged, the text stays as it was (a blank one gets its header).
    const std::string same = TsHiveRewrite(text, first);
    bool blank = true;
    for (char c : text) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    Check(blank || same == text);

    // One value into the first key, or into a new one.
    TsHiveKey edited = first;
    std::vector<std::string> path;
    if (!edited.subkeys.empty() && (control & 1) == 0) {
        path.push_back(edited.subkeys[0].name);
    } else {
        path.push_back("Fuzz");
    }
    TsHiveKey& key = TsHiveCreate(edited, path, nullptr);
    std::string name = (control & 2) ? std::string("v") : std::string("line\nbreak");
    if ((control & 4) && !key.values.empty()) name = key.values[key.values.size() / 2].name;
    const TsHiveValue* old = key.FindValue(name);
    const size_t spanFirst = old ? old->firstLine : kTsHiveNoLine;
    const size_t spanLast = old ? old->lastLine : kTsHiveNoLine;
    key.PutValue((control & 8) ? TsHiveDwordValue(name, control) : TsHiveTextValue(name, 1, "x\\\"y"));
    const std::string after = TsHiveRewrite(text, edited);
    TsHiveKey reread;
    TsHiveParse(after, &reread, nullptr);
    Check(reread == edited);
    if (blank) return 0;

    // Every line but the value's own comes back in order; the last line may
    // gain a line end and a wrap left open at the end loses its backslash.
    const std::vector<std::string> before = Lines(text);
    const std::vector<std::string> now = Lines(after);
    size_t j = 0;
    size_t offset = 0;
    for (size_t i = 0; i < before.size(); offset += before[i].size(), ++i) {
        if (spanFirst != kTsHiveNoLine && i >= spanFirst && i <= spanLast) continue;
        if (info.openWrap >= offset && info.openWrap < offset + before[i].size()) continue;
        const bool last = i + 1 == before.size();
        while (j < now.size() && now[j] != before[i] &&
               !(last && now[j].size() > before[i].size() && now[j].compare(0, before[i].size(), before[i]) == 0)) {
            ++j;
        }
        Check(j < now.size());
        ++j;
    }
    return 0;
}
