#pragma once
// The settings store of both programs: a tree of keys holding named values,
// kept in one SQLite database (registry.db in the machine folder, mode 0600).
//
// - Hives: the predefined roots LocalMachine and CurrentUser. A new store
//   already holds LocalMachine\SOFTWARE and CurrentUser\Software.
// - Names: key and value names are compared without regard to ASCII case; a
//   key or value keeps the spelling it was created with. A key path joins
//   names with "\"; the empty path means the key itself. The empty value name
//   is the key's default value.
// - Values: a 32-bit type number and up to kMaxValueBytes bytes, stored as
//   given (texts with their terminating NUL, as the writers hand them over).
// - Order: subkeys are listed by name, compared byte by byte with ASCII
//   letters folded to lower case ("10" < "9" < "_x" < "A" < "b"); values in the
//   order they were created (overwriting keeps the place; a value deleted and
//   written again goes last).
// - Handles: a RegistryKey is a plain value (key id and access). A handle of a
//   deleted key stays harmless: every operation on it reports KeyDeleted. A
//   handle opened for Read refuses writes with AccessDenied.
// - Transactions: Begin() starts one; everything the thread does on this store
//   until Commit() lands at once or, on Rollback() or destruction without
//   Commit(), not at all. Other processes see a committed transaction whole or
//   not at all. Transactions nest (inner ones are savepoints). While a thread
//   holds a transaction, other threads using the same store object wait. A
//   transaction belongs to the thread that began it. Single reads outside a
//   transaction each see the latest commit: a reader that needs several values
//   of one save reads them in a transaction, or first reads the flag that the
//   writer set last in it (as the service does with "Updated").
// - Processes: several processes may use the database at once (write-ahead
//   log). Readers never wait for a writer. A writer waits for another
//   process's write lock at most the busy time-out (kBusyTimeoutMs unless set
//   otherwise), looking again every kBusyStepMs, then reports Busy; StopWaiting
//   ends every such wait at once (a program that is asked to stop waits for
//   nobody). A store object is never used in a child after fork(); the child
//   opens its own.
// - A transaction in which an operation failed in the database (Busy or
//   Failed, not NotFound and the like) cannot be committed: Commit reports
//   that failure and rolls back, so a reader that took defaults for values it
//   could not read learns it at the end.
// - Errors come back as values; nothing is thrown across this layer.
//
// SECURITY: key names, value names and value data come from outside (the
// configuration exchange); they reach SQL only as bound parameters, and names
// longer than kMaxKeyNameLength / kMaxValueNameLength or data beyond
// kMaxValueBytes are refused.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxValueBytes = 1024 * 1024;
inline constexpr int kBusyTimeoutMs = 10000;
inline constexpr int kBusyStepMs = 10;

enum class RegistryCode {
    Ok,
    NotFound,        // the key or value does not exist
    KeyDeleted,      // the handle's key was deleted
    AccessDenied,    // a write through a handle opened for reading
    HasSubkeys,      // a key with subkeys deleted without its subtree
    InvalidArgument, // bad name, path or size; null handle
    Busy,            // another process held the database too long (temporary)
    Failed,          // the database could not be opened, read or written
};

// Busy is the one temporary failure: another program held the store.
inline bool IsTemporary(RegistryCode code)
{
    return code == RegistryCode::Busy;
}

using RegistryStatus = Status<RegistryCode>;

// Either a value or the status that says why there is none.
template <class T> using RegistryResult = Result<T, RegistryCode>;

enum class RegistryAccess : unsigned { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

// Write: takes the write lock at once (waiting as a writer does). Snapshot:
// reads see one commit and wait for nobody; the first write inside takes the
// write lock then and fails with Busy at once when another process holds it
// or has committed since the snapshot began (the caller tries again later).
enum class TransactionMode { Write, Snapshot };

struct RegistryKey {
    std::int64_t id = 0; // 0: no key
    RegistryAccess access = RegistryAccess::None;

    constexpr bool IsNull() const { return id == 0; }
    friend constexpr bool operator==(const RegistryKey&, const RegistryKey&) = default;

    static constexpr RegistryKey LocalMachine() { return {1, RegistryAccess::ReadWrite}; }
    static constexpr RegistryKey CurrentUser() { return {2, RegistryAccess::ReadWrite}; }
};

struct RegistryValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

class Registry;

// A running transaction; see Registry::Begin. Move-only. Rolls back when it
// goes without Commit().
class RegistryTransaction {
public:
    RegistryTransaction(RegistryTransaction&& other) noexcept;
    RegistryTransaction& operator=(RegistryTransaction&&) = delete;
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;
    ~RegistryTransaction();

    RegistryStatus Commit();
    RegistryStatus Rollback();
    bool Active() const { return store_ != nullptr; }
    // The first failure of an operation in the database so far (Busy or
    // Failed); Ok when there was none. A caller that saw an operation fail
    // learns here whether trying again later may help.
    RegistryStatus Failure() const;

private:
    friend class Registry;
    RegistryTransaction(std::shared_ptr<Registry> store, std::unique_lock<std::recursive_mutex> lock, int level);
    RegistryStatus End(bool commit);

    std::shared_ptr<Registry> store_;
    std::unique_lock<std::recursive_mutex> lock_;
    int level_ = 0;
};

class Registry : public std::enable_shared_from_this<Registry> {
public:
    // Opens (creating when missing) the store at `path`. A new file gets mode
    // 0600 and a missing folder mode 0700; an existing file is set to 0600.
    static RegistryResult<std::shared_ptr<Registry>> Open(const std::string& path);

    // The machine's store: registry.db in MachineDir(). The store object is
    // shared by all callers of the process while the machine folder stays the same.
    static RegistryResult<std::shared_ptr<Registry>> Machine();

    struct CloseDatabase {
        void operator()(sqlite3* db) const;
    };

private:
    struct Token {
        explicit Token() = default;
    };

public:
    // Use Open or Machine; the token keeps construction inside this class.
    Registry(Token, std::string path, std::unique_ptr<sqlite3, CloseDatabase> db);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::string& Path() const { return path_; }

    // Opens the key at `path` below `parent` with the given access.
    RegistryResult<RegistryKey> OpenKey(RegistryKey parent, std::string_view path, RegistryAccess access);
    // The same, creating every missing key of the path; needs Write on `parent`.
    RegistryResult<RegistryKey> CreateKey(RegistryKey parent, std::string_view path, RegistryAccess access);
    // Deletes the key at `path` (not empty) below `parent`, with its values.
    // A key with subkeys is deleted only with `withSubtree`, then with all of them.
    RegistryStatus DeleteKey(RegistryKey parent, std::string_view path, bool withSubtree);

    RegistryResult<RegistryValue> QueryValue(RegistryKey key, std::string_view name);
    RegistryStatus SetValue(RegistryKey key, std::string_view name, std::uint32_t type,
                            std::span<const std::uint8_t> data);
    RegistryStatus DeleteValue(RegistryKey key, std::string_view name);

    RegistryResult<std::vector<std::string>> EnumKeys(RegistryKey key);
    RegistryResult<std::vector<RegistryValue>> EnumValues(RegistryKey key);

    // Every commit is on disk when it returns; this only checks the handle.
    RegistryStatus Flush(RegistryKey key);

    // Starts a transaction (see the top of this file). In Write mode it waits
    // up to the busy time-out while another process writes, then reports Busy.
    RegistryResult<RegistryTransaction> Begin(TransactionMode mode = TransactionMode::Write);

    // How long a writer waits for another process's write lock.
    void SetBusyTimeout(std::chrono::milliseconds limit);
    // The same for every store opened from now on, the opening included
    // (kBusyTimeoutMs unless set). Safe from any thread.
    static void SetDefaultBusyTimeout(std::chrono::milliseconds limit);
    // Ends the current and every later wait for another process's lock at
    // once (they report Busy). Safe from any thread.
    void StopWaiting();

private:
    friend class RegistryTransaction;
    class Scope;
    class Statement;

    RegistryStatus Initialise();
    RegistryStatus SwitchToWriteAheadLog();
    RegistryResult<std::int64_t> LayoutVersion();
    RegistryStatus Exec(const std::string& sql);
    RegistryStatus Error(int rc, std::string_view what);
    Statement Prepare(const char* sql);
    RegistryStatus BeginLevel(bool write, bool snapshot = false);
    RegistryStatus EndLevel(bool commit);
    // SQLite's busy handler: true to try the lock again.
    static int OnBusy(void* store, int attempt);
    bool WaitForLock(int attempt);
    // Waits one step (or less, up to `deadline`) for another process's lock;
    // false when the deadline has passed or waiting was stopped.
    bool WaitStep(std::chrono::steady_clock::time_point deadline);

    RegistryStatus CheckKey(RegistryKey key, RegistryAccess needed);
    RegistryResult<std::int64_t> FindChild(std::int64_t parent, std::string_view name);
    RegistryResult<RegistryKey> Walk(RegistryKey parent, std::string_view path, RegistryAccess access, bool create);
    RegistryResult<bool> HasChildren(std::int64_t id);

    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };

    std::string path_;
    std::unique_ptr<sqlite3, CloseDatabase> db_;
    // Prepared once per SQL text (the texts are literals of Registry.cpp).
    std::unordered_map<const char*, std::unique_ptr<sqlite3_stmt, FinalizeStatement>> statements_;
    std::recursive_mutex mutex_;
    int depth_ = 0; // open transaction levels of the thread holding mutex_
    // The first database failure inside the open transaction.
    RegistryStatus failure_;

    // Waiting for another process's lock (the connection's thread).
    std::chrono::milliseconds busyTimeout_{kBusyTimeoutMs};
    std::chrono::steady_clock::time_point busySince_;
    std::mutex waitLock_; // guards stopWaiting_
    std::condition_variable waitStopped_;
    bool stopWaiting_ = false;
};

} // namespace platform
