// libFuzzer target for the hive text: any input parses without a fault, the
// text written from the tree parses back to the same tree (the lines kept
// verbatim included) and is then stable.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TsHiveKey first;
    TsHiveParseInfo info;
    TsHiveParse(text, &first, &info);

    const std::string written = TsHiveSerialise(first);
    TsHiveKey second;
    TsHiveParseInfo again;
    TsHiveParse(written, &second, &again);
    if (second != first || !again.header || again.skippedLines != info.skippedLines) std::abort();
    if (TsHiveSerialise(second) != written) std::abort();
    return 0;
}
