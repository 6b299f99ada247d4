// Values are 32 bits on every target, although `unsigned long` is 64 bits wide
// on 64-bit Linux.
#ifndef TOLVAR_SETTINGS_WIDTH_H
#define TOLVAR_SETTINGS_WIDTH_H

#include <limits.h>

inline bool TsFitsIn32Bits(unsigned long value) {
#if ULONG_MAX > 0xFFFFFFFFUL
    return value <= 0xFFFFFFFFUL;
#else
    (void)value;
    return true;
#endif
}

#endif
