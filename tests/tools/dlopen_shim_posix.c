/* Preloaded into the tool by the start-up tests: notes every dlopen of
 * libsystemd in the file named by TS_DLOPEN_LOG, and with TS_DLOPEN_HIDE set
 * refuses it, as on a machine without the library. Everything else passes
 * through to the real dlopen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* dlopen(const char* file, int mode) {
    if (file && strstr(file, "libsystemd")) {
        const char* log = getenv("TS_DLOPEN_LOG");
        if (log) {
            int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                if (write(fd, file, strlen(file)) < 0 || write(fd, "\n", 1) < 0) {
                }
                close(fd);
            }
        }
        if (getenv("TS_DLOPEN_HIDE")) return NULL;
    }
    void* symbol = dlsym(RTLD_NEXT, "dlopen");
    void* (*next)(const char*, int) = NULL;
    /* ISO C has no cast from an object pointer to a function pointer. */
    memcpy(&next, &symbol, sizeof next);
    return next ? next(file, mode) : NULL;
}
