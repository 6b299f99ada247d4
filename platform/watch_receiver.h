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

// Runs on the receiver's thread, one call at a time. source 0 is a broadcast
// (wParam, lParam as posted); any other is the TsWatchedFile::source of a file
// that another program changed (wParam 999, lParam 0).
typedef void (*TsWatchSink)(void* context, DWORD wParam, DWORD lParam, int source);

struct TsWatchReceiver;

// Starts receiving broadcasts registered under messageName and edits of the
// files; lockName is the settings lock that every library write holds. On return every later announcement reaches the
// sink. Null, with the reason in *error, when the broadcast cannot be received (POSIX: no libsystemd or no session bus;
// Windows: no window). A file whose folder does not exist yet is watched from when a later event finds the folder
// there.
TsWatchReceiver* TsWatchReceiverStart(const char* messageName, const char* lockName,
                                      const std::vector<TsWatchedFile>& files, TsWatchSink sink, void* context,
                                      std::string* error);

// Asks the thread to end. From any other thread it also waits until the
// thread has ended, so no sink call runs after it returns; from the sink
// itself it returns at once and no further sink call follows.
void TsWatchReceiverStop(TsWatchReceiver* receiver);

// Stops and frees. Not from the sink.
void TsWatchReceiverFree(TsWatchReceiver* receiver);

// Windows: records, under the settings lock, the state a store file was left
// in by the library's own write, so receivers can tell it from another
// program's edit. POSIX: nothing (the library's writes are renames of
// temporary files with names of a known form, which the receiver sees).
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
