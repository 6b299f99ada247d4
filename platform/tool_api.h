// TS_TOOL_API marks the internals that the library's own command-line tool
// calls. On Windows the DLL exports them, so the tool links the DLL alone and
// holds no second copy of the platform layer: that layer keeps per-process
// state (the settings lock's hold count above all) that must exist once in a
// process, or a thread holding one copy's lock would wait for itself in the
// other. They are no part of the public interface: no header under include/
// declares them, and on Linux, where the tool links the library's code
// itself, the shared library's version script keeps them inside.
#ifndef TOLVAR_PLATFORM_TOOL_API_H
#define TOLVAR_PLATFORM_TOOL_API_H

#include "TolvarTypes.h"

#define TS_TOOL_API TOLVAR_API

#endif
