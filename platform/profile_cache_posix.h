// POSIX only: what the profile read cache needs to hear from other writers.
#ifndef TOLVAR_PLATFORM_PROFILE_CACHE_POSIX_H
#define TOLVAR_PLATFORM_PROFILE_CACHE_POSIX_H

// After this process replaced a file (a profile write, a file copy): its
// cached copy here is dropped. Other processes see the change by the file's
// identity.
void TsProfileCacheNoteReplaced(const char* file);

#endif
