/* TolvarWatch: receiving the change announcements of the settings.
 *
 * A watcher delivers every announcement of the change broadcast (the setting's
 * identifier and its value as posted, or SETTINGS_RESET_NOTIFY, 999, with 0
 * when a whole store was made anew) to a callback. It also watches the
 * per-user, IT-policy, adapter-defaults and IT-tool files, and delivers the
 * changes that no broadcast it received told of: another user's write (the
 * machine-wide stores are shared by every user, the broadcast is not), a
 * write of a program that announces nothing (IT_SETTING_LOC_IT_ADMIN), an
 * administrator's editor, a deployment script. Such a change is read from the
 * file and delivered as the identifier and value of each setting whose value
 * changed, with the file as its source (text and binary: 0xFFFFFFFF; a key
 * removed: 0xFFFFFFFF), a moment (about 0.1 s) after the file changed, so that
 * a broadcast of the same change is not delivered twice. 999 with the file as
 * source stands for a file made anew or removed, one that cannot be read, or
 * more than 16 settings changed at once. A change that leaves every value as
 * it was (times, comments, unknown keys) delivers nothing.
 *
 * Two ways to receive:
 *   TOLVAR_WATCH_ON_THREAD   the callback runs on a thread of the watcher's own,
 *                            one call at a time.
 *   TOLVAR_WATCH_ON_DISPATCH the watcher queues what arrives and makes its
 *                            descriptor ready (POSIX: a file descriptor that
 *                            polls readable; Windows: an event HANDLE that is
 *                            signalled); the program's own loop waits on it and
 *                            calls Dispatch, which runs the callbacks on the
 *                            caller's thread.
 *
 * An announcement is delivered once. Announcements posted before Start
 * returned are not delivered; every one posted after it is, until Stop.
 * Receiving the broadcast needs the session bus on POSIX (and libsystemd,
 * loaded when the watch starts); on Windows the broadcast reaches a hidden
 * top-level window the watcher keeps on its thread, in either mode. Without
 * them the watcher starts all the same and watches the files alone
 * (GetStatus: TOLVAR_WATCH_FILES_ONLY, GetErrorText says why); changes then
 * arrive from the files only. A bus that is lost later is looked for again,
 * after 0.2 s and then at growing pauses up to 5 s (TOLVAR_WATCH_RECONNECTING
 * meanwhile); once it is back the watcher delivers one 999 from the broadcast,
 * as announcements may have been missed.
 *
 * Result codes: ERROR_SUCCESS (0); ERROR_INVALID_PARAMETER (87) for a null
 * callback, an unknown mode, a watcher already started, or a filter given
 * after Start; E_FAIL when not even the files can be watched (GetErrorText
 * says why). */
#ifndef TOLVAR_WATCH_H
#define TOLVAR_WATCH_H

#include "TolvarSettingIds.h"
#include "TolvarTypes.h"

/* Where an announcement came from. */
enum TOLVAR_WATCH_SOURCE TOLVAR_ENUM_INT {
    TOLVAR_WATCH_FROM_BROADCAST = 0,   /* a program changed it through the library */
    TOLVAR_WATCH_FROM_USER_FILE = 1,   /* another program edited the per-user file */
    TOLVAR_WATCH_FROM_IT_FILE = 2,     /* ... the IT-policy file */
    TOLVAR_WATCH_FROM_TOOL_FILE = 3,   /* ... the IT-tool file */
    TOLVAR_WATCH_FROM_ADAPTER_FILE = 4 /* ... the adapter-defaults file */
};

/* What a started watcher hears (GetStatus). */
enum TOLVAR_WATCH_STATUS TOLVAR_ENUM_INT {
    TOLVAR_WATCH_RECEIVING = 0,    /* the broadcast and the files */
    TOLVAR_WATCH_FILES_ONLY = 1,   /* the files alone: no bus or no window at the start */
    TOLVAR_WATCH_RECONNECTING = 2, /* the bus was lost; the files alone until it is back */
    TOLVAR_WATCH_NOT_RUNNING = 3   /* not started, failed to start, or stopped */
};

enum TOLVAR_WATCH_MODE TOLVAR_ENUM_INT { TOLVAR_WATCH_ON_THREAD = 0, TOLVAR_WATCH_ON_DISPATCH = 1 };

/* dwSetting: the identifier, or 999; dwValue: the value announced (flag: as
 * the writer passed it; number: the value; text, binary: 0xFFFFFFFF; 999: 0);
 * nSource: a TOLVAR_WATCH_SOURCE. */
typedef void(TOLVAR_CALL* TOLVAR_WATCH_CALLBACK)(TOLVAR_DWORD dwSetting, TOLVAR_DWORD dwValue, int nSource,
                                                 void* pContext);

#if defined(_WIN32)
typedef void* TOLVAR_WATCH_DESCRIPTOR; /* a HANDLE: WaitForSingleObject, MsgWaitForMultipleObjects */
#define TOLVAR_WATCH_NO_DESCRIPTOR ((void*)0)
#else
typedef int TOLVAR_WATCH_DESCRIPTOR; /* poll/epoll for POLLIN; sd-event, GLib g_unix_fd_add */
#define TOLVAR_WATCH_NO_DESCRIPTOR (-1)
#endif

#ifdef __cplusplus

struct CTolvarWatchState;

/* One watcher, started once. Stop and the destructor may be called from any
 * thread, while the watcher's thread or a thread waiting on the descriptor is
 * blocked included. When Stop returns, the watcher's thread runs no callback
 * and starts none; a Dispatch on another thread finishes the callback it is
 * in and starts no further one. Stop may also be called from inside the
 * callback (it then returns at once); the destructor must not be. */
class TOLVAR_API CTolvarWatcher {
public:
    /* The store files watched are those of a settings object built for the
     * same location. */
    explicit CTolvarWatcher(IT_SETTING_LOC location = IT_SETTING_LOC_DEFAULT);
    ~CTolvarWatcher();

    /* Delivers only these identifiers (and every 999, which may stand for any
     * of them). No filter, or a count of 0, delivers everything. Before Start. */
    long SetFilter(const TOLVAR_SETTING* pSettings, unsigned long dwCount);
    /* Starts receiving. On return no announcement can be missed. */
    long Start(TOLVAR_WATCH_MODE mode, TOLVAR_WATCH_CALLBACK pCallback, void* pContext);
    /* TOLVAR_WATCH_ON_DISPATCH: ready while announcements wait, and once the
     * watcher was stopped; owned by the watcher (do not close it).
     * TOLVAR_WATCH_NO_DESCRIPTOR before Start or in the other mode. */
    TOLVAR_WATCH_DESCRIPTOR GetDescriptor() const;
    /* Runs the callback for every queued announcement on this thread, never
     * waiting. TRUE while the watch runs; FALSE once it was stopped (the loop
     * should then stop waiting on the descriptor). */
    BOOL Dispatch();
    void Stop();
    /* A TOLVAR_WATCH_STATUS; from any thread. */
    int GetStatus() const;
    /* Why Start answered E_FAIL, or why the watch hears less than
     * TOLVAR_WATCH_RECEIVING; empty while it receives everything. The text
     * stays valid until the next Start or the watcher's end. */
    const char* GetErrorText() const;

private:
    CTolvarWatcher(const CTolvarWatcher&) = delete;
    CTolvarWatcher& operator=(const CTolvarWatcher&) = delete;
    CTolvarWatchState* m_pState;
};

extern "C" {
#endif

/* The same for C and other compilers (see TolvarSettingsC.h for the calling
 * convention and the import library). */
typedef struct TOLVAR_WATCH_OBJECT* HTOLVARWATCH;
/* 0, 87 for a null phWatch, or ERROR_NOT_ENOUGH_MEMORY (8). */
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarWatchOpen(int nLocation, HTOLVARWATCH* phWatch);
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarWatchSetFilter(HTOLVARWATCH hWatch, const int* pnSettings,
                                                        TOLVAR_DWORD dwCount);
TOLVAR_API TOLVAR_LONG TOLVAR_CALL TolvarWatchStart(HTOLVARWATCH hWatch, int nMode, TOLVAR_WATCH_CALLBACK pCallback,
                                                    void* pContext);
TOLVAR_API TOLVAR_WATCH_DESCRIPTOR TOLVAR_CALL TolvarWatchGetDescriptor(HTOLVARWATCH hWatch);
TOLVAR_API TOLVAR_BOOL TOLVAR_CALL TolvarWatchDispatch(HTOLVARWATCH hWatch);
TOLVAR_API void TOLVAR_CALL TolvarWatchStop(HTOLVARWATCH hWatch);
/* A TOLVAR_WATCH_STATUS; TOLVAR_WATCH_NOT_RUNNING for NULL. */
TOLVAR_API int TOLVAR_CALL TolvarWatchGetStatus(HTOLVARWATCH hWatch);
TOLVAR_API const char* TOLVAR_CALL TolvarWatchGetErrorText(HTOLVARWATCH hWatch);
/* Stops and frees; NULL is ignored. Not from the callback. */
TOLVAR_API void TOLVAR_CALL TolvarWatchClose(HTOLVARWATCH hWatch);

#ifdef __cplusplus
}
#endif

#endif /* TOLVAR_WATCH_H */
