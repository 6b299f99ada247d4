// Fault injection for tests: the n-th operation of a kind fails. The POSIX
// backends consult it before every write, fsync, rename, mkdir and copy.
#ifndef TOLVAR_PLATFORM_FAULTS_H
#define TOLVAR_PLATFORM_FAULTS_H

enum TsFaultPoint { TS_FAULT_WRITE, TS_FAULT_FSYNC, TS_FAULT_RENAME, TS_FAULT_MKDIR, TS_FAULT_COPY, TS_FAULT_COUNT };

// The n-th call of that kind from now fails (1: the next one); 0 disarms.
void TsFaultArm(TsFaultPoint point, int n);
void TsFaultReset();
// Called by a backend before the operation; true means: fail it.
bool TsFaultShouldFail(TsFaultPoint point);
// How many faults have been injected since the last reset.
int TsFaultInjectedCount();

#endif
