// POSIX only: what the profile read cache needs to hear from other writers.
#ifndef TOLVAR_PLATFORM_PROFILE_CACHE_POSIX_H
#define TOLVAR_PLATFORM_PROFILE_CACHE_POSIX_H

// After this process replaced a file (a profile write, a file copy): its
// cached copy here is dropped and the user's change counter is bumped, so
// other processes read it again. The file's identity tells them in any case;
// this only saves them the doubt.
void TsProfileCacheNoteReplaced(const char* file);

#endif
