// What both registry backends share: handing a value to the caller (a text
// comes out terminated or not at all, and a failure writes nothing past the
// caller's buffer), and CRegistryEx, which stands on CRegApi alone.
#ifndef TOLVAR_PLATFORM_REGISTRY_COMMON_H
#define TOLVAR_PLATFORM_REGISTRY_COMMON_H

#include <string>

bool TsRegIsTextType(unsigned long type);

// RegQueryValueExA's contract for a value of storedType holding bytes.
long TsRegDeliverRaw(unsigned long storedType, const std::string& bytes, unsigned long& type, unsigned char* buffer,
                     unsigned long& size);

// The value as NUL-terminated text into buffer (capacity size, at least 1).
long TsRegDeliverText(unsigned long storedType, const std::string& bytes, char* buffer, unsigned long size);

#endif
