/*
 * Maps child names to entry points for TsRunChild.
 */
#include <map>

#include "support/process.h"

namespace {
// A function-local static is built on first use, so registrars in other files can run in whatever
// order.
std::map<std::string, TsChildMain>& Registry() {
    static std::map<std::string, TsChildMain> registry;
    return registry;
}
}  // namespace

TsChildRegistrar::TsChildRegistrar(const char* name, TsChildMain entry) { Registry()[name] = entry; }

int TsRunChild(const std::string& name, const std::vector<std::string>& args) {
    auto it = Registry().find(name);
    if (it == Registry().end()) return -1;
    return it->second(args);
}
