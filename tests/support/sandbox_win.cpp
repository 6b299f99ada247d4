#include <windows.h>

#include "support/sandbox.h"
#include "support/sandbox_backend.h"

void TsSandboxEnter(const std::string&) { TsTestRegDeleteTree("Software\\Tolvar"); }

void TsSandboxLeave() { TsTestRegDeleteTree("Software\\Tolvar"); }

void TsSandboxMakeRemovable(const std::string&) {}

bool TsTestRunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
