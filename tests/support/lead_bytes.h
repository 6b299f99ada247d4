// The lead-byte test switched to a code page's rules while one of these
// lives, so path and name splitting can be checked in a double-byte code page
// on any machine.
#ifndef TOLVAR_TESTS_SUPPORT_LEAD_BYTES_H
#define TOLVAR_TESTS_SUPPORT_LEAD_BYTES_H

#include "identity.h"
#include "test_hooks.h"

class LeadBytesOf {
public:
    explicit LeadBytesOf(UINT codePage) { TsSetLeadByteCodePage(codePage); }
    ~LeadBytesOf() { TsSetLeadByteCodePage(0); }
    LeadBytesOf(const LeadBytesOf&) = delete;
    LeadBytesOf& operator=(const LeadBytesOf&) = delete;
};

#endif
