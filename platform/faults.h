// Fault injection: the n-th operation of a kind fails, with the system error
// a real failure of it would give. The POSIX backends consult it before every
// write, fsync, rename, mkdir and copy; tests arm it through test_hooks.h.
#ifndef TOLVAR_PLATFORM_FAULTS_H
#define TOLVAR_PLATFORM_FAULTS_H

// TS_FAULT_FSYNC is the fsync of a file's data, TS_FAULT_FOLDER_SYNC the
// fsync of the folder that makes a rename durable.
enum TsFaultPoint {
    TS_FAULT_WRITE,
    TS_FAULT_FSYNC,
    TS_FAULT_RENAME,
    TS_FAULT_MKDIR,
    TS_FAULT_COPY,
    TS_FAULT_FOLDER_SYNC,
    TS_FAULT_COUNT
};

// Called by a backend before the operation; true means: fail it (errno is
// then the armed error). A test may also stop the caller here for as long as
// it likes (TsSetFaultPauseHook): the RENAME point of a replacement comes
// after the new file was written, fsynced and closed, and before the rename,
// so a writer stopped there holds its lock with the old store still in place.
bool TsFaultShouldFail(TsFaultPoint point);

#endif
