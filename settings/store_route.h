// The one step from an identifier to the store a typed operation uses: the
// store comes from the catalogue, and what each operation does there (use
// it, or refuse with which code) is a table beside it, so the eight typed
// operations share one rule instead of eight if-chains.
#ifndef TOLVAR_SETTINGS_STORE_ROUTE_H
#define TOLVAR_SETTINGS_STORE_ROUTE_H

#include <optional>

#include "TolvarSettings.h"
#include "catalogue.h"

enum TsOperation {
    TS_OP_GET_FLAG,
    TS_OP_SET_FLAG,
    TS_OP_GET_NUMBER,
    TS_OP_SET_NUMBER,
    TS_OP_GET_TEXT,
    TS_OP_SET_TEXT,
    TS_OP_GET_BINARY,
    TS_OP_SET_BINARY,
    TS_OP_COUNT
};

// What a read that misses a key does before it reads once more; before a
// write, TS_REPAIR_USER first provides a missing per-user file.
enum TsRepair { TS_REPAIR_NONE, TS_REPAIR_USER, TS_REPAIR_IT };

struct TsRoute {
    TsStore store;
    const char* file;     // the store file; null for the system store, read by identifier
    const char* section;  // catalogue strings, null for the system store
    const char* key;
    TsRepair repair;
    // The answer of a read whose value is not of the kind (a flag other than
    // 0 or 1, a missing number); ERROR_SUCCESS hands the value back anyway.
    long unreadable;
};

// The durable end of one typed write. The write's replace of its store
// leaves the fsync of the folder to the moment the write gives its hold back
// (lock.h), so other writers need not wait for that disk flush. Settle,
// called once the hold is given back and before the change is announced,
// makes sure the folder is synced and answers the write's result:
// ERROR_INVALID_PARAMETER, reported as a failed write is and with the
// system's reason as the thread's last error, when the sync failed. So a
// write that answers ERROR_SUCCESS is durable, as before. Destroyed
// unsettled (an exception passing), it still syncs.
class TsWriteDurability {
public:
    TsWriteDurability() {}
    ~TsWriteDurability();
    // Called under the hold right before the store's replace.
    void Open();
    long Settle(const TsRoute& route, long result);

private:
    TsWriteDurability(const TsWriteDurability&) = delete;
    TsWriteDurability& operator=(const TsWriteDurability&) = delete;
    bool m_bOpen = false;
};

// The settings object's view for the routing step and the administration
// tools: its store paths and the repairing reads behind them.
struct TsStorePathsAccess {
    // ERROR_SUCCESS with *route filled; otherwise the operation's code for the
    // identifier's store or for a key not of the operation's kind, and
    // *route untouched. Uncatalogued identifiers route to the per-user store.
    // Pure: no lock, no file.
    static long Route(const CTolvarSettings& settings, TOLVAR_SETTING setting, TsOperation op, TsRoute* route);
    // The route's number read with its repair, under a hold of the settings
    // lock (TsReadHold); a read the lock does not cover is told through the
    // trace (TsSettingsLockNoteUse).
    static DWORD ReadNumber(CTolvarSettings& settings, const TsRoute& route, int nDefault);
    // The route's text read with its repair, answering as that read does;
    // under a hold, as ReadNumber.
    static LONG ReadText(CTolvarSettings& settings, const TsRoute& route, char* szBuffer, DWORD dwSize);
    // The first look of a read (TsReadHold), with no lock and no repair: the
    // route's number as the store holds it, nDefault when missing.
    static DWORD PeekNumber(const TsRoute& route, int nDefault);
    // The same for text: true when the buffer holds the answer (ReadText would
    // answer ERROR_SUCCESS with it); false when the key reads as missing and
    // the route has a repair, the buffer then holding the missing-text marker.
    static bool PeekText(const TsRoute& route, char* szBuffer, DWORD dwSize);
    // Writes szText to the route's key with the quoting writer, after
    // providing a missing per-user file where the route says so:
    // ERROR_SUCCESS, or ERROR_INVALID_PARAMETER when either fails. The
    // store's replace leaves the sync of its folder to *durability, whose
    // Settle answers whether the write landed.
    static long Write(CTolvarSettings& settings, const TsRoute& route, const char* szText,
                      TsWriteDurability* durability);

    static void Copy(const CTolvarSettings& settings, TsStorePaths* out);
};

// The settings lock of one typed read, made before the read routes.
//
// Where stores are only ever replaced whole (TsNamedLockGuardsReads false:
// POSIX), a read first looks at the store with no lock at all and without
// repair: it sees the old store or the new one, whole, and never waits for a
// writer, whose hold lasts across the fsync of its new file. A value that is
// there and of its kind is the answer; so is whatever a route without a repair
// reads, since the lock would find no more. Only a value that is missing or
// damaged in a store that has a repair takes the lock, and the read then runs
// again from its start under the hold, exactly as it did before the first look
// existed: it reads, and repairs only when it still must. That second read is
// what keeps repairs right. A repair decided from the unlocked look alone
// would replace the per-user file, or write IT defaults, over values that
// another process wrote after its own repair while this one waited for the
// lock: a lost update. A process's own CSettingsLock hold still keeps every
// other writer out while it lasts, so a read inside it sees its own writes and
// no other writer's can come in between.
//
// Elsewhere (Windows) the hold is taken at once, and every read runs under
// it with its repair, as all access did.
class TsReadHold {
public:
    TsReadHold();

    // Whether the lock is held: the read then goes straight to the locked
    // read with its repair (ReadNumber, ReadText).
    bool Held() const { return m_stLock.has_value(); }
    // Called after the first look found the value good or not: false when
    // that look is the answer (found, or the route has no repair); otherwise
    // takes the lock and answers true, and the read runs again under it.
    bool LockToRepair(const TsRoute& route, bool found);

private:
    TsReadHold(const TsReadHold&) = delete;
    TsReadHold& operator=(const TsReadHold&) = delete;
    std::optional<CSettingsLock> m_stLock;
};

#endif
