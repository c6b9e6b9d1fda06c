// The per-process cache of file synchronisation states that the overlays
// answer from: every row of the client's index "FileIndexs.db", keyed by the
// file's full path in small letters. An unchanged index is reloaded every
// 5000 ms; a change the client committed is taken up at the next lookup
// ChangeCheckInterval or more after the last look, so that an overlay asked
// again after the client's change notice shows the new state.
#pragma once

#include "Registry.h"
#include "TickCount.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

struct sqlite3;

// States GetFileState answers: -1 none, 0 in sync, 1 to 9 a pending task
// (its action), 10 in sync with metadata, 11 being deleted locally, 12 refused.
class IFileState {
public:
    virtual ~IFileState() = default;
    // Kind 0: rows in state 0 only; 1: rows above 0; anything else: all rows.
    virtual void Refresh(int Kind) = 0;
    virtual int GetFileState(const QString& Path) = 0;
};

// The tick count the caches go by: the system's, or the source set below.
uint32_t FileStateTickCount();
// Replaces the caches' clock (null restores the system's), so that tests
// need not wait out the reload interval.
void SetFileStateTickSource(uint32_t (*source)());

// Reads the text value Name of Key below RootKey, creating the key when it is
// missing; an absent value reads as empty. False (Value untouched) when the
// key cannot be opened or anything fails.
bool ReadRegString(const QString& Key, const QString& Name, QString& Value, HKEY RootKey);

// A ~ Z to a ~ z, every other character unchanged: how the cache and the
// index fold the case of paths.
QString LowerPath(const QString& Path);

class TFileStateCache : public IFileState {
public:
    using TTickSource = std::function<uint32_t()>;

    static constexpr uint32_t RefreshInterval = 5000;
    // How often a lookup may ask the database whether another connection
    // committed since the last reload (one cheap pragma, no rows read).
    static constexpr uint32_t ChangeCheckInterval = 250;

    explicit TFileStateCache(TTickSource tickSource = {});
    ~TFileStateCache() override;
    TFileStateCache(const TFileStateCache&) = delete;
    TFileStateCache& operator=(const TFileStateCache&) = delete;

    void Refresh(int Kind) override;
    // Never raises; -1 for a path outside the root, without a row, or while
    // no database is open.
    int GetFileState(const QString& Path) override;

private:
    void OpenDb();
    QString GetUserEnv(const QString& Key);
    void refreshLocked(int Kind);
    // SQLite's count of commits by other connections, as this one sees it.
    int64_t dataVersion();

    std::unordered_map<QString, int32_t> FList;
    sqlite3* FDb = nullptr;
    uint32_t FLastRefresh = 0;
    uint32_t FLastCheck = 0;
    int64_t FDataVersion = -1;  // as read right before the last full reload
    bool FLoaded = false;  // no reload has finished yet
    QString FRoot;
    TTickSource FTickSource;
    // Explorer threads share the cache: one lock around opening, reloading and
    // looking up, so no lookup reads the dictionary while it is refilled.
    std::mutex FLock;
};
