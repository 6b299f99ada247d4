// The switches the tests turn: fault injection and pauses, observers of the
// broadcast and of the trace, the lead-byte code page, the batch's row-by-row
// mode and the libsystemd the loader opens. Only tests (and the files that define the
// switches) include this header; the production headers carry none of them.
#ifndef TOLVAR_PLATFORM_TEST_HOOKS_H
#define TOLVAR_PLATFORM_TEST_HOOKS_H

#include "TolvarTypes.h"
#include "faults.h"

// The n-th call of that kind from now fails (1: the next one) with errno set
// to error (0: EIO); n = 0 disarms.
void TsFaultArm(TsFaultPoint point, int n, int error = 0);
void TsFaultReset();
// How many faults have been injected since the last reset.
int TsFaultInjectedCount();
// Called with the point each time a backend consults a fault point, before
// it decides (null removes it): a hook that blocks holds the caller there,
// e.g. a writer between its fsync and its rename (faults.h), until the test
// lets it go on. Errors it causes must leave errno as it found it.
typedef void (*TsFaultPauseHook)(TsFaultPoint point);
void TsSetFaultPauseHook(TsFaultPauseHook hook);

// Observes every post of the change broadcast (null removes it).
typedef void (*TsBroadcastHook)(UINT message, DWORD wParam, DWORD lParam);
void TsSetBroadcastHook(TsBroadcastHook hook);

// Observes every report of the trace library (null removes it).
typedef void (*TsTraceHook)(DWORD handle, DWORD level, DWORD code, const char* text, DWORD arg1, DWORD arg2,
                            DWORD arg3);
void TsSetTraceHook(TsTraceHook hook);

// TsIsLeadByte follows the rules of this code page instead of the system's,
// so the splitting of paths can be checked in a double-byte code page on any
// machine. Windows: any code page the system knows. POSIX: 932 (lead bytes
// 0x81-0x9F and 0xE0-0xFC); any other has no lead bytes. 0 restores the
// system's rules. Set it while no other thread is inside the library.
void TsSetLeadByteCodePage(UINT codePage);

// On POSIX a profile batch then passes every call straight to the single
// profile functions, as on Windows, so the two ways can be compared.
void TsProfileBatchTestRowByRow(bool rowByRow);

// POSIX only. Whether a load of libsystemd has been tried in this process
// (nothing may load it before the first post or watch).
bool TsSdBusLoadTried();
// POSIX only. The file name to open instead of "libsystemd.so.0". Takes
// effect only before the first load of the process; null restores the
// default.
void TsSetSdBusLibraryName(const char* name);

#endif
