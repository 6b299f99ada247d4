// The routing table of the typed operations and the step that reads it.
#include "store_route.h"

#include <string.h>

#include <atomic>
#include <string>

#include "files.h"
#include "lock.h"
#include "profile.h"
#include "settings_lock.h"
#include "trace.h"

namespace {

// How one operation treats one store. refusal is ERROR_SUCCESS where the
// operation uses the store; noKey answers an identifier whose catalogued
// key is of another kind (or that has none).
struct StoreRule {
    long refusal;
    long noKey;
    long unreadable;
    TsRepair repair;
};

struct OperationRule {
    SETTING_TYPE kind;
    StoreRule store[5];  // in TsStore order: system, user, IT, adapter, IT tool
};

const long kOpen = ERROR_SUCCESS;
const long kData = ERROR_INVALID_DATA;
const long kParam = ERROR_INVALID_PARAMETER;

const StoreRule kRefuseData = {kData, kData, kData, TS_REPAIR_NONE};
const StoreRule kRefuseParam = {kParam, kParam, kParam, TS_REPAIR_NONE};
// A write's rule: only a missing key can refuse it.
const StoreRule kWrite = {kOpen, kParam, kOpen, TS_REPAIR_NONE};
const StoreRule kWriteUser = {kOpen, kParam, kOpen, TS_REPAIR_USER};

// The system store is the registry, read as text only; adapter defaults are
// numbers, read and written; the binary setting lives in the per-user store.
// A flag that reads as neither 0 nor 1 is damage in the per-user file (13,
// after its repair) but a refused identifier elsewhere (87); an IT-policy
// number is handed back as the repaired read gives it.
const OperationRule kRules[TS_OP_COUNT] = {
    // TS_OP_GET_FLAG
    {SETTING_TYPE_BOOL,
     {kRefuseData,
      {kOpen, kParam, kData, TS_REPAIR_USER},
      {kOpen, kParam, kParam, TS_REPAIR_IT},
      kRefuseParam,
      {kOpen, kParam, kParam, TS_REPAIR_NONE}}},
    // TS_OP_SET_FLAG
    {SETTING_TYPE_BOOL, {kRefuseData, kWriteUser, kWrite, kRefuseParam, kWrite}},
    // TS_OP_GET_NUMBER
    {SETTING_TYPE_DWORD,
     {kRefuseData,
      {kOpen, kData, kData, TS_REPAIR_USER},
      {kOpen, kParam, kOpen, TS_REPAIR_IT},
      {kOpen, kData, kData, TS_REPAIR_NONE},
      {kOpen, kParam, kData, TS_REPAIR_NONE}}},
    // TS_OP_SET_NUMBER
    {SETTING_TYPE_DWORD, {kRefuseData, kWriteUser, kWrite, kWrite, kWrite}},
    // TS_OP_GET_TEXT: the system store answers by identifier.
    {SETTING_TYPE_SZ,
     {{kOpen, kParam, kOpen, TS_REPAIR_NONE},
      {kOpen, kParam, kOpen, TS_REPAIR_USER},
      {kOpen, kParam, kOpen, TS_REPAIR_IT},
      kRefuseParam,
      kRefuseParam}},
    // TS_OP_SET_TEXT
    {SETTING_TYPE_SZ, {kRefuseData, kWriteUser, kWrite, kRefuseParam, kWrite}},
    // TS_OP_GET_BINARY
    {SETTING_TYPE_BINARY,
     {kRefuseParam, {kOpen, kParam, kOpen, TS_REPAIR_USER}, kRefuseParam, kRefuseParam, kRefuseParam}},
    // TS_OP_SET_BINARY
    {SETTING_TYPE_BINARY, {kRefuseParam, kWriteUser, kRefuseParam, kRefuseParam, kRefuseParam}},
};

}  // namespace

long TsStorePathsAccess::Route(const CTolvarSettings& settings, TOLVAR_SETTING setting, TsOperation op,
                               TsRoute* route) {
    const TsCatalogueEntry* entry = TsCatalogueFind(static_cast<long>(setting));
    const TsStore store = entry ? entry->store : TS_STORE_USER;
    const StoreRule& rule = kRules[op].store[store];
    if (rule.refusal != kOpen) return rule.refusal;
    const bool bySection = store != TS_STORE_SYSTEM;
    if (bySection && (!entry || !entry->section || entry->kind != kRules[op].kind)) return rule.noKey;
    const char* file = nullptr;
    switch (store) {
        case TS_STORE_USER:
            file = settings.m_szUserSettingsPath;
            break;
        case TS_STORE_IT:
            file = settings.m_szItSettingsPath;
            break;
        case TS_STORE_ADAPTER:
            file = settings.m_szAdSettingsPath;
            break;
        case TS_STORE_IT_TOOL:
            file = settings.m_szItToolPath;
            break;
        case TS_STORE_SYSTEM:
            break;
    }
    route->store = store;
    route->file = file;
    route->section = bySection ? entry->section : nullptr;
    route->key = bySection ? entry->key : nullptr;
    route->repair = rule.repair;
    route->unreadable = rule.unreadable;
    return ERROR_SUCCESS;
}

DWORD TsStorePathsAccess::ReadNumber(CTolvarSettings& settings, const TsRoute& route, int nDefault) {
    TsSettingsLockNoteUse(route.file);
    switch (route.repair) {
        case TS_REPAIR_USER:
            return settings.QuenzaGetPrivateProfileInt(route.section, route.key, nDefault, route.file);
        case TS_REPAIR_IT:
            return settings.QuenzaItGetPrivateProfileInt(route.section, route.key, nDefault, route.file);
        case TS_REPAIR_NONE:
            break;
    }
    return TsGetPrivateProfileInt(route.section, route.key, nDefault, route.file);
}

LONG TsStorePathsAccess::ReadText(CTolvarSettings& settings, const TsRoute& route, char* szBuffer, DWORD dwSize) {
    TsSettingsLockNoteUse(route.file);
    switch (route.repair) {
        case TS_REPAIR_USER:
            return settings.QuenzaGetPrivateProfileString(route.section, route.key, szBuffer, dwSize, route.file);
        case TS_REPAIR_IT:
            return settings.QuenzaItGetPrivateProfileString(route.section, route.key, szBuffer, dwSize, route.file);
        case TS_REPAIR_NONE:
            break;
    }
    TsGetPrivateProfileString(route.section, route.key, "", szBuffer, dwSize, route.file);
    return ERROR_SUCCESS;
}

namespace {
// Text reads that repair recognise a missing key by this default (as the
// self-repairing reads do).
const char kMissingText[] = TOLVAR_MISSING_TEXT;
}  // namespace

DWORD TsStorePathsAccess::PeekNumber(const TsRoute& route, int nDefault) {
    return TsGetPrivateProfileInt(route.section, route.key, nDefault, route.file);
}

bool TsStorePathsAccess::PeekText(const TsRoute& route, char* szBuffer, DWORD dwSize) {
    // Without a repair a missing key reads as the empty text, as ReadText
    // gives it.
    if (route.repair == TS_REPAIR_NONE) {
        TsGetPrivateProfileString(route.section, route.key, "", szBuffer, dwSize, route.file);
        return true;
    }
    TsGetPrivateProfileString(route.section, route.key, kMissingText, szBuffer, dwSize, route.file);
    return strcmp(szBuffer, kMissingText) != 0;
}

TsReadHold::TsReadHold() {
    if (TsNamedLockGuardsReads()) m_stLock.emplace();
}

bool TsReadHold::LockToRepair(const TsRoute& route, bool found) {
    if (found || route.repair == TS_REPAIR_NONE) return false;
    if (!m_stLock) m_stLock.emplace();
    return true;
}

namespace {

const DWORD kReportLevel = 65;
const DWORD kReportCode = 0x80046223;

// Set while writes fail, so a store that stays unwritable (a full disk) is
// reported once per spell rather than at every write.
std::atomic<bool> g_abWritesFailing{false};

// Reports a failed write through the trace with the system's reason, which
// stays the thread's last system error for the caller.
long WriteFailed(const char* file) {
    const DWORD error = TsLastSystemError();
    if (!g_abWritesFailing.exchange(true)) {
        const std::string text = std::string("Settings file ") + (file ? file : "") +
                                 " could not be written: " + TsSystemReason(error) + ". The value was not stored.";
        EvTraceString(0, kReportLevel, kReportCode, text.c_str(), error, 0, 0);
    }
    TsSetLastSystemError(error);
    return ERROR_INVALID_PARAMETER;
}

}  // namespace

long TsStorePathsAccess::Write(CTolvarSettings& settings, const TsRoute& route, const char* szText,
                               TsWriteDurability* durability) {
    // Nothing is written, the per-user copy included, without the store's
    // lock (that refusal is reported by the lock).
    if (!TsSettingsLockAllowsWrite(route.file)) return ERROR_INVALID_PARAMETER;
    TsSettingsLockNoteUse(route.file);
    if (route.repair == TS_REPAIR_USER && !settings.ProvideUserSettings()) return WriteFailed(route.file);
    // Opened only now: the copy made just above is announced as soon as it
    // is made, so, as every repair, it is synced before that.
    durability->Open();
    if (!settings.QuenzaWritePrivateProfileString(route.section, route.key, szText, route.file)) {
        return WriteFailed(route.file);
    }
    // A spell of failures ends once the write is known to be durable.
    return ERROR_SUCCESS;
}

void TsWriteDurability::Open() {
    if (m_bOpen) return;
    TsNamedLockOpenDeferral();
    m_bOpen = true;
}

TsWriteDurability::~TsWriteDurability() {
    if (m_bOpen) TsNamedLockCloseDeferral();
}

long TsWriteDurability::Settle(const TsRoute& route, long result) {
    const DWORD error = TsLastSystemError();
    const bool synced = !m_bOpen || TsNamedLockCloseDeferral();
    m_bOpen = false;
    if (result != ERROR_SUCCESS) {
        // The write's own failure is the one the caller hears of.
        TsSetLastSystemError(error);
        return result;
    }
    if (!synced) return WriteFailed(route.file);
    g_abWritesFailing.store(false);
    TsSetLastSystemError(error);
    return ERROR_SUCCESS;
}
