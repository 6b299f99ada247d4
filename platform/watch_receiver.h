// Receiving the change broadcast and noticing edits of the store files, on a
// thread of the receiver's own. Windows: a hidden top-level window for the
// registered message and a change notification on each store folder. POSIX:
// the D-Bus signal on a session-bus connection of the receiver's own, and
// inotify on each store folder.
#ifndef TOLVAR_PLATFORM_WATCH_RECEIVER_H
#define TOLVAR_PLATFORM_WATCH_RECEIVER_H

#include <string>
#include <vector>

#include "TolvarTypes.h"
#include "TolvarWatch.h"

// A store file to watch, and the source number its edits are reported with.
struct TsWatchedFile {
    std::string path;
    int source;
};

// What the receiver hands over, always on its own thread, one call at a
// time.
struct TsWatchSinks {
    void* context;
    // A broadcast (wParam, lParam as posted); also the 999 the receiver makes
    // up itself once a lost bus is back, for what may have been missed.
    void (*announced)(void* context, DWORD wParam, DWORD lParam);
    // The file of that TsWatchedFile::source may have changed (written,
    // renamed over, removed, or events were lost): the sink reads it again.
    void (*fileTouched)(void* context, int source);
    // Called after every wake-up: the milliseconds until the sink wants to be
    // called again (a change it is holding back), or -1 for no wish.
    int (*tick)(void* context);
};

// How far the receiver hears.
enum TsWatchReach {
    TS_WATCH_REACH_ALL,          // the broadcast and the files
    TS_WATCH_REACH_FILES,        // the files alone: no bus (POSIX) or no window (Windows) at the start
    TS_WATCH_REACH_RECONNECTING  // POSIX: the bus was lost; the files are still watched, the bus is tried again
};

struct TsWatchReceiver;

// Starts receiving broadcasts registered under messageName and changes of the
// files; lockName is the settings lock that every library write holds. On
// return every later announcement reaches the sinks. When the broadcast
// cannot be received (POSIX: no libsystemd or no session bus; Windows: no
// window) the files are watched alone and *note says why. Null, with the
// reason in *error, only when the files cannot be watched either. A file
// whose folder does not exist yet is watched from when a later event finds
// the folder there.
TsWatchReceiver* TsWatchReceiverStart(const char* messageName, const char* lockName,
                                      const std::vector<TsWatchedFile>& files, const TsWatchSinks& sinks,
                                      std::string* note, std::string* error);

// A TsWatchReach; any thread.
int TsWatchReceiverReach(const TsWatchReceiver* receiver);

// Asks the thread to end. From any other thread it also waits until the
// thread has ended, so no sink call runs after it returns; from the sink
// itself it returns at once and no further sink call follows.
void TsWatchReceiverStop(TsWatchReceiver* receiver);

// Stops and frees. Not from the sink.
void TsWatchReceiverFree(TsWatchReceiver* receiver);

// Called by the write paths after a store write. The watcher tells outside
// changes from announced ones by what it was told, not by the file, so this
// records nothing any more.
void TsNoteStoreWritten(const char* path);

// A level-triggered readiness signal a program's loop can wait on. POSIX: an
// eventfd (readable while set). Windows: a manual-reset event.
struct TsReadySignal;
TsReadySignal* TsReadySignalCreate();
void TsReadySignalFree(TsReadySignal* signal);
void TsReadySignalSet(TsReadySignal* signal);
void TsReadySignalClear(TsReadySignal* signal);
// What a program's loop waits on: POSIX: the eventfd; Windows: the event
// HANDLE. TOLVAR_WATCH_NO_DESCRIPTOR for no signal.
TOLVAR_WATCH_DESCRIPTOR TsReadySignalDescriptor(const TsReadySignal* signal);

#endif
