// libFuzzer target for the hive text: any input parses without a fault, the
// text written from the tree parses back to the same keys and values with as
// many lines kept verbatim, and is then stable byte for byte (which holds the
// kept lines to their text and order; how lines of a wrapped value group
// into entries may differ).
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "hive.h"

namespace {
TsHiveKey WithoutKeptLines(TsHiveKey key) {
    key.keptLines.clear();
    for (TsHiveKey& child : key.subkeys) child = WithoutKeptLines(child);
    return key;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TsHiveKey first;
    TsHiveParseInfo info;
    TsHiveParse(text, &first, &info);

    const std::string written = TsHiveSerialise(first);
    TsHiveKey second;
    TsHiveParseInfo again;
    TsHiveParse(written, &second, &again);
    if (WithoutKeptLines(second) != WithoutKeptLines(first) || !again.header ||
        again.skippedLines != info.skippedLines) {
        std::abort();
    }
    if (TsHiveSerialise(second) != written) std::abort();
    return 0;
}
