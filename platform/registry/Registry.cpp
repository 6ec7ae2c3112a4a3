/*
 * Implements the settings store over one SQLite database: keys are rows of reg_keys linked by
 * parent id, and values are rows of reg_values keyed by key id and name. Each public operation
 * locks the store's recursive mutex and opens a Scope, which begins a transaction at depth zero or
 * a savepoint inside a caller's RegistryTransaction. It then runs cached prepared statements
 * through Statement and commits or rolls back that level. Database errors pass through Error,
 * which maps SQLite codes to RegistryCode and records the first failure of an open transaction in
 * failure_, so its final commit turns into a rollback. Contention with other processes is met by a
 * busy handler that polls in short steps up to busyTimeout_, and StopWaiting cuts every such wait
 * short.
 */
#include "platform/registry/Registry.h"

#include "platform/files/Files.h"
#include "platform/paths/Paths.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Must equal the user_version that kSchema sets; Initialise treats 0 as a new file and any other
// value as a layout it cannot use.
constexpr int kLayoutVersion = 1;
constexpr const char* kMachineFileName = "registry.db";

// Key ids 1 and 2 are the hives (RegistryKey::LocalMachine/CurrentUser); the
// store starts with their software keys, as every installation expects them.
// Names use NOCASE, which folds ASCII letters only.
constexpr const char* kSchema = R"(
CREATE TABLE reg_keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER,
    name TEXT NOT NULL COLLATE NOCASE,
    UNIQUE(parent, name));
CREATE TABLE reg_values(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key_id INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key_id, name));
INSERT INTO reg_keys(id, parent, name) VALUES
    (1, NULL, 'HKEY_LOCAL_MACHINE'),
    (2, NULL, 'HKEY_CURRENT_USER'),
    (3, 1, 'SOFTWARE'),
    (4, 2, 'Software');
PRAGMA user_version = 1;
)";

// Statement texts; their addresses key the statement cache.
constexpr const char* kSelectKey = "SELECT 1 FROM reg_keys WHERE id = ?1";
// The name comparison uses the column's NOCASE collation, so "software" finds the row stored as
// "SOFTWARE" under id 1.
constexpr const char* kSelectChild = "SELECT id FROM reg_keys WHERE parent = ?1 AND name = ?2";
constexpr const char* kInsertKey = "INSERT INTO reg_keys(parent, name) VALUES(?1, ?2)";
// Also serves HasChildren, which only looks at whether a first row exists.
constexpr const char* kSelectChildNames = "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY name COLLATE NOCASE";
// Yields the start id itself first, then every descendant found by following parent links level by
// level; DeleteKey removes each id it returns.
constexpr const char* kSelectSubtree = "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                                       "SELECT k.id FROM reg_keys k JOIN sub ON k.parent = sub.id) SELECT id FROM sub";
constexpr const char* kDeleteKeyValues = "DELETE FROM reg_values WHERE key_id = ?1";
constexpr const char* kDeleteKeyRow = "DELETE FROM reg_keys WHERE id = ?1";
constexpr const char* kSelectValue = "SELECT name, type, data FROM reg_values WHERE key_id = ?1 AND name = ?2";
constexpr const char* kSelectValues = "SELECT name, type, data FROM reg_values WHERE key_id = ?1 ORDER BY id";
// On a name already present the row is updated in place, so its id, and with it its place in the
// kSelectValues order, stays; a new name gets a new, higher id.
constexpr const char* kUpsertValue =
    "INSERT INTO reg_values(key_id, name, type, data) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key_id, name) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr const char* kDeleteValue = "DELETE FROM reg_values WHERE key_id = ?1 AND name = ?2";

// The busy time-out a store gets when it is opened.
std::atomic<std::chrono::milliseconds::rep>& DefaultBusyTimeout()
{
    // A function-local static avoids depending on the start-up order of globals in other files;
    // the atomic lets SetDefaultBusyTimeout run on any thread while Open reads it.
    static std::atomic<std::chrono::milliseconds::rep> limit{kBusyTimeoutMs};
    return limit;
}

bool Allows(RegistryAccess granted, RegistryAccess needed)
{
    // Every bit of `needed` must be set in `granted`: Read (1) against Write (2) gives 1 & 2 = 0,
    // refused; ReadWrite (3) against Write gives 2, allowed; None (0) passes for any handle.
    return (static_cast<unsigned>(granted) & static_cast<unsigned>(needed)) == static_cast<unsigned>(needed);
}

RegistryStatus Fail(RegistryCode code, std::string text)
{
    return RegistryStatus{code, std::move(text)};
}

// A failed system call: the text ends with the system's reason, and the
// status carries its errno.
RegistryStatus FailSystem(std::string text)
{
    // errno is copied first, as building the text below may allocate and change it.
    const int error = errno;
    return RegistryStatus{RegistryCode::Failed, std::move(text) + ": " + std::strerror(error), error};
}

RegistryStatus CheckName(std::string_view name, std::size_t limit, const char* what)
{
    // `limit` counts bytes, not characters, since it is compared with size().
    if (name.size() > limit)
        return Fail(RegistryCode::InvalidArgument, std::string(what) + " longer than " + std::to_string(limit));
    if (name.find('\0') != std::string_view::npos)
        return Fail(RegistryCode::InvalidArgument, std::string(what) + " holds a NUL character");
    return {};
}

// Splits "a\b\c" into its key names; the empty path gives none.
RegistryResult<std::vector<std::string_view>> SplitPath(std::string_view path)
{
    std::vector<std::string_view> names;
    if (path.empty())
        return names;
    std::size_t start = 0;
    // Each pass takes the text up to the next backslash; a leading, trailing or doubled backslash
    // yields an empty name and fails the whole path. Example "a\bc": the first pass finds the
    // backslash at 1 and takes "a", the next starts at 2, finds none and takes "bc".
    while (true) {
        std::size_t end = path.find('\\', start);
        std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (name.empty())
            return Fail(RegistryCode::InvalidArgument, "empty key name in path");
        if (RegistryStatus status = CheckName(name, kMaxKeyNameLength, "key name"); !status)
            return status;
        // The views point into `path`, so the caller must keep it alive while using them.
        names.push_back(name);
        if (end == std::string_view::npos)
            return names;
        start = end + 1;
    }
}

} // namespace

// One cached prepared statement in use; resets it when done.
class Registry::Statement {
public:
    // `statement` is borrowed from the cache in statements_ (or null when preparing failed, with
    // `prepareResult` as its error); this object never finalizes it.
    Statement(sqlite3_stmt* statement, int prepareResult) : statement_(statement), result_(prepareResult) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement()
    {
        // Resetting and clearing the bindings returns the cached statement to a fresh state for
        // the next Prepare of the same text; without it a later use would continue the old run.
        if (statement_ != nullptr) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }

    void Bind(int index, std::int64_t number)
    {
        Keep(statement_ ? sqlite3_bind_int64(statement_, index, number) : result_);
    }
    void Bind(int index, std::string_view text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call; the
        // explicit length means no terminating NUL is needed.
        Keep(statement_
                 ? sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT)
                 : result_);
    }
    void Bind(int index, std::span<const std::uint8_t> bytes)
    {
        // A null pointer would bind NULL; the empty value is a zero-length blob.
        static const std::uint8_t empty = 0;
        // The NOT NULL constraint on reg_values.data would refuse such a NULL, so an empty span
        // points at a local byte with length 0.
        const void* data = bytes.empty() ? &empty : bytes.data();
        Keep(statement_ ? sqlite3_bind_blob(statement_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT)
                        : result_);
    }
    // SQLITE_ROW, SQLITE_DONE or the error of the prepare, a bind or the step.
    int Step()
    {
        // A failed prepare or bind is reported here without stepping, so callers check only the
        // result of Step.
        if (statement_ == nullptr || result_ != SQLITE_OK)
            return result_;
        return sqlite3_step(statement_);
    }
    // Column readers are valid only after Step returned SQLITE_ROW.
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string Text(int column) const
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        // sqlite3_column_bytes is called after sqlite3_column_text so the length matches the text
        // form of the column.
        return text == nullptr ? std::string() : std::string(text, sqlite3_column_bytes(statement_, column));
    }
    std::vector<std::uint8_t> Blob(int column) const
    {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        // A zero-length blob comes back as a null pointer and yields an empty vector.
        return data == nullptr ? std::vector<std::uint8_t>()
                               : std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(statement_, column));
    }

private:
    void Keep(int rc)
    {
        // Only the first error is kept, so a later successful bind cannot overwrite it with
        // SQLITE_OK.
        if (result_ == SQLITE_OK)
            result_ = rc;
    }

    sqlite3_stmt* statement_;
    int result_;
};

// One level of transaction around a single operation: the whole operation
// lands or nothing of it; inside a caller's transaction it is a savepoint.
class Registry::Scope {
public:
    // Members are initialized in declaration order, so mutex_ is held before BeginLevel runs and
    // stays held until after the destructor's rollback.
    Scope(Registry& store, bool write) : store_(store), lock_(store.mutex_)
    {
        status_ = store_.BeginLevel(write);
        // A failed begin leaves open_ false, so the destructor does not end a level that was never
        // started.
        open_ = static_cast<bool>(status_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope()
    {
        // A scope left without Commit, every read-only scope included, rolls its level back; for
        // reads this discards nothing.
        if (open_)
            store_.EndLevel(false);
    }

    const RegistryStatus& Status() const { return status_; }
    RegistryStatus Commit()
    {
        // Cleared first so the destructor does not end the level a second time, even when the
        // commit fails.
        open_ = false;
        return store_.EndLevel(true);
    }
    // Commits when `status` is Ok (and reports a failed commit); otherwise
    // rolls back and passes `status` on.
    RegistryStatus Finish(RegistryStatus status)
    {
        if (!status)
            return status;
        return Commit();
    }

private:
    Registry& store_;
    std::lock_guard<std::recursive_mutex> lock_;
    RegistryStatus status_;
    bool open_ = false;
};

void Registry::CloseDatabase::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

void Registry::FinalizeStatement::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

Registry::Registry(Token, std::string path, std::unique_ptr<sqlite3, CloseDatabase> db)
    : path_(std::move(path)), db_(std::move(db))
{
}

Registry::~Registry()
{
    statements_.clear(); // before the database closes
}

RegistryResult<std::shared_ptr<Registry>> Registry::Open(const std::string& path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // The folder of a bare file name is empty and needs no creating.
    if (!folder.empty() && !EnsureDir(folder.string(), 0700))
        return FailSystem("cannot create the folder " + folder.string());

    // Create the file ourselves so it never exists with a wider mode.
    // Closed again before SQLite opens the file.
    {
        // The mode given to O_CREAT applies only to a new file and is narrowed by the umask; the
        // fchmod below sets exactly 0600 on new and existing files alike.
        const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.Valid())
            return FailSystem("cannot open " + path);
        if (::fchmod(fd.Get(), 0600) != 0)
            return FailSystem("cannot set the mode of " + path);
    }

    sqlite3* raw = nullptr;
    // SQLITE_OPEN_CREATE is not passed because the file was just made above; SQLite treats an
    // empty file as a new database.
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Owned at once, so a handle SQLite returns together with an error is closed too.
    std::unique_ptr<sqlite3, CloseDatabase> db(raw);
    if (rc != SQLITE_OK)
        return Fail(RegistryCode::Failed,
                    "cannot open the database " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    auto store = std::make_shared<Registry>(Token{}, path, std::move(db));
    // Set before Initialise, whose switch to the write-ahead log already waits up to this
    // time-out.
    store->busyTimeout_ = std::chrono::milliseconds(DefaultBusyTimeout().load());
    // The handler gets the raw store pointer; the store owns the connection, so the connection
    // never outlives the object it points to.
    sqlite3_busy_handler(raw, &Registry::OnBusy, store.get());
    if (RegistryStatus status = store->Initialise(); !status)
        return status;
    return store;
}

RegistryResult<std::shared_ptr<Registry>> Registry::Machine()
{
    static std::mutex mutex;
    static std::shared_ptr<Registry> current;
    std::string path = MachineDir() + "/" + kMachineFileName;
    std::lock_guard<std::mutex> lock(mutex);
    // Reuses the open store only while MachineDir gives the same path; a changed folder opens a
    // new store, and a failed open keeps the previous one cached.
    if (current && current->Path() == path)
        return current;
    auto opened = Open(path);
    if (opened)
        current = *opened;
    return opened;
}

RegistryStatus Registry::Initialise()
{
    // WAL lets readers go on while a writer works, and a crashed writer leaves
    // nothing behind; FULL makes every commit durable when it returns.
    if (RegistryStatus status = SwitchToWriteAheadLog(); !status)
        return status;
    if (RegistryStatus status = Exec("PRAGMA synchronous = FULL"); !status)
        return status;

    // An existing store is only read here, so opening it never waits for a
    // writer; a new one gets its tables under the write lock.
    auto layout = LayoutVersion();
    if (!layout)
        return layout.error();
    // user_version is 0 in a fresh file and 1 once kSchema has run.
    if (*layout == kLayoutVersion)
        return {};
    Scope scope(*this, true);
    if (!scope.Status())
        return scope.Status();
    layout = LayoutVersion(); // another process may have been first
    if (!layout)
        return layout.error();
    // Committing here only ends the write transaction, which changed nothing.
    if (*layout == kLayoutVersion)
        return scope.Commit();
    if (*layout != 0)
        return Fail(RegistryCode::Failed, path_ + " has the unknown layout version " + std::to_string(*layout));
    // Finish commits the tables, the four starting keys and the version together, or rolls all of
    // them back on error.
    return scope.Finish(Exec(kSchema));
}

RegistryStatus Registry::SwitchToWriteAheadLog()
{
    // A store that is still new switches under its write lock, which it takes
    // while already reading the file: when another program creating the store
    // at the same time holds that lock, SQLite refuses at once rather than
    // calling the busy handler (a reader waiting to write could wait for a
    // writer that waits for it). Nothing is held between the tries, so
    // trying again in the busy handler's steps is safe and bounded alike.
    const auto deadline = std::chrono::steady_clock::now() + busyTimeout_;
    while (true) {
        RegistryStatus status = Exec("PRAGMA journal_mode = WAL");
        // Only Busy is tried again; any other status, and Busy past the deadline or after
        // StopWaiting, is returned as it is.
        if (status.code != RegistryCode::Busy || !WaitStep(deadline))
            return status;
    }
}

RegistryResult<std::int64_t> Registry::LayoutVersion()
{
    Statement version = Prepare("PRAGMA user_version");
    int rc = version.Step();
    if (rc != SQLITE_ROW)
        return Error(rc, "reading the layout version");
    return version.Int(0);
}

RegistryStatus Registry::Exec(const std::string& sql)
{
    char* message = nullptr;
    // sqlite3_exec runs every statement of `sql` in turn, which kSchema and the "ROLLBACK TO ...;
    // RELEASE ..." pair rely on; it stops at the first error.
    int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    // The message is allocated by SQLite and must be freed with sqlite3_free, so it is copied into
    // `text` first.
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return Error(rc, text);
}

RegistryStatus Registry::Error(int rc, std::string_view what)
{
    // Extended result codes keep the primary code in the low byte, so an extended busy code still
    // maps to Busy.
    int primary = rc & 0xff;
    RegistryCode code =
        (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? RegistryCode::Busy : RegistryCode::Failed;
    std::string text = "registry " + path_ + ": " + std::string(what);
    // Exec passes SQLite's own message as `what`, and this test keeps it from appearing twice.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE && what != sqlite3_errmsg(db_.get()))
        text += std::string(": ") + sqlite3_errmsg(db_.get());
    if (code == RegistryCode::Busy)
        text += " (another program held the settings store locked; waited up to " +
                std::to_string(busyTimeout_.count()) + " ms)";
    RegistryStatus status = Fail(code, std::move(text));
    // A failed read or write of the database file names the system's error.
    if (db_ && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL))
        status.error = sqlite3_system_errno(db_.get());
    // Only the first database failure of an open transaction is kept (failure_ is Ok until then),
    // and EndLevel refuses the outermost commit while it holds one. NotFound and argument errors
    // never pass through here, so they never block a commit.
    if (depth_ > 0 && failure_)
        failure_ = status;
    return status;
}

int Registry::OnBusy(void* store, int attempt)
{
    // SQLite calls this with `attempt` counting from 0 each time a lock is refused; a nonzero
    // return makes it try the lock again, zero makes the call fail with SQLITE_BUSY.
    return static_cast<Registry*>(store)->WaitForLock(attempt) ? 1 : 0;
}

bool Registry::WaitForLock(int attempt)
{
    // The deadline runs from the first refusal of this lock, not per attempt: with the default
    // 10000 ms, attempt 0 at time t gives up once t + 10000 ms has passed.
    if (attempt == 0)
        busySince_ = std::chrono::steady_clock::now();
    return WaitStep(busySince_ + busyTimeout_);
}

bool Registry::WaitStep(std::chrono::steady_clock::time_point deadline)
{
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(waitLock_);
    if (stopWaiting_ || now >= deadline)
        return false;
    // The other process gives no sign when it is done: look again in short steps.
    const auto step =
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(kBusyStepMs), deadline - now);
    // wait_for returns true only when StopWaiting set the flag, which ends the wait with false; a
    // plain time-out returns true so SQLite tries again.
    return !waitStopped_.wait_for(lock, step, [this] { return stopWaiting_; });
}

void Registry::SetBusyTimeout(std::chrono::milliseconds limit)
{
    // busyTimeout_ is read by operations running under mutex_, so the change waits for any
    // operation or transaction that another thread is running.
    std::lock_guard guard(mutex_);
    busyTimeout_ = limit;
}

void Registry::SetDefaultBusyTimeout(std::chrono::milliseconds limit)
{
    // Stores already open keep their busyTimeout_; Open copies this value once.
    DefaultBusyTimeout() = limit.count();
}

void Registry::StopWaiting()
{
    {
        std::lock_guard guard(waitLock_);
        // Set under waitLock_ so that a WaitStep between its check and its wait cannot miss the
        // notification; the flag is never cleared, so every later wait ends at once as well.
        stopWaiting_ = true;
    }
    waitStopped_.notify_all();
}

Registry::Statement Registry::Prepare(const char* sql)
{
    // Statements are keyed by the address of the SQL text, so a cache hit needs the same constant;
    // a different pointer to equal text prepares a second statement.
    auto found = statements_.find(sql);
    if (found != statements_.end())
        return Statement(found->second.get(), SQLITE_OK);
    sqlite3_stmt* raw = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused for a long
    // time.
    int rc = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        // A failed prepare is not cached, so the next call tries again; the returned Statement
        // carries rc to Step.
        return Statement(nullptr, rc);
    }
    statements_.emplace(sql, std::unique_ptr<sqlite3_stmt, FinalizeStatement>(raw));
    return Statement(raw, SQLITE_OK);
}

RegistryStatus Registry::BeginLevel(bool write, bool snapshot)
{
    // At depth 0 a real transaction starts and failure_ is cleared for it; deeper levels become
    // named savepoints.
    if (depth_ == 0) {
        // A writer takes the write lock at once, so it never has to upgrade
        // a read snapshot that another process has overtaken; a snapshot
        // that writes after all finds out at its first write.
        failure_ = {};
        // BEGIN IMMEDIATE waits through the busy handler for the write lock; a plain BEGIN takes
        // no lock until its first read, which in WAL mode does not wait for a writer.
        if (RegistryStatus status = Exec(write && !snapshot ? "BEGIN IMMEDIATE" : "BEGIN"); !status)
            return status;
    } else {
        // A nonzero autocommit means SQLite has already rolled back the outer transaction after an
        // error; a savepoint opened now would start a new transaction outside the caller's.
        if (sqlite3_get_autocommit(db_.get()) != 0)
            return Fail(RegistryCode::Failed, "registry " + path_ + ": the running transaction was aborted");
        // Names follow the depth: at depth_ 1 this opens level2, which EndLevel later addresses by
        // the same number.
        if (RegistryStatus status = Exec("SAVEPOINT level" + std::to_string(depth_ + 1)); !status)
            return status;
    }
    ++depth_;
    return {};
}

RegistryStatus Registry::EndLevel(bool commit)
{
    // `level` is the depth before this call: 1 ends the outer transaction, 2 ends savepoint
    // level2, and so on.
    int level = depth_--;
    bool aborted = sqlite3_get_autocommit(db_.get()) != 0;
    // After SQLite has rolled back on its own there is nothing left to end; a rollback request
    // then succeeds, and a commit reports the loss.
    if (aborted)
        return commit ? Fail(RegistryCode::Failed, "registry " + path_ + ": the running transaction was aborted")
                      : RegistryStatus{};
    if (level == 1) {
        if (!commit)
            return Exec("ROLLBACK");
        // A recorded failure turns the commit into a rollback and hands that failure back to the
        // caller.
        if (!failure_) {
            Exec("ROLLBACK");
            return failure_;
        }
        RegistryStatus status = Exec("COMMIT");
        // A failed COMMIT can leave the transaction open, as with Busy; rolling it back keeps the
        // connection from staying inside it.
        if (!status && sqlite3_get_autocommit(db_.get()) == 0)
            Exec("ROLLBACK");
        return status;
    }
    std::string name = "level" + std::to_string(level);
    if (commit) {
        // RELEASE merges the savepoint into the enclosing level; its changes land only with the
        // outer commit.
        RegistryStatus status = Exec("RELEASE " + name);
        if (status)
            return status;
    }
    // Reached on rollback or after a failed RELEASE: the savepoint's changes are undone and the
    // savepoint is removed, so depth_ and SQLite's savepoint stack stay in step.
    RegistryStatus undone = Exec("ROLLBACK TO " + name + "; RELEASE " + name);
    return commit ? Fail(RegistryCode::Failed, "registry " + path_ + ": cannot release a savepoint") : undone;
}

RegistryStatus Registry::CheckKey(RegistryKey key, RegistryAccess needed)
{
    if (key.IsNull())
        return Fail(RegistryCode::InvalidArgument, "no key handle");
    if (!Allows(key.access, needed))
        return Fail(RegistryCode::AccessDenied, "the key was opened for reading only");
    // Checking the row, not only the handle, is what reports KeyDeleted for a handle whose key was
    // removed after it was opened.
    Statement select = Prepare(kSelectKey);
    select.Bind(1, key.id);
    int rc = select.Step();
    if (rc == SQLITE_ROW)
        return {};
    if (rc == SQLITE_DONE)
        return Fail(RegistryCode::KeyDeleted, "the key was deleted");
    return Error(rc, "looking up a key");
}

RegistryResult<std::int64_t> Registry::FindChild(std::int64_t parent, std::string_view name)
{
    Statement select = Prepare(kSelectChild);
    select.Bind(1, parent);
    select.Bind(2, name);
    int rc = select.Step();
    if (rc == SQLITE_ROW)
        return select.Int(0);
    if (rc == SQLITE_DONE)
        return Fail(RegistryCode::NotFound, "no key " + std::string(name));
    return Error(rc, "looking up a key");
}

RegistryResult<RegistryKey> Registry::Walk(RegistryKey parent, std::string_view path, RegistryAccess access,
                                           bool create)
{
    auto names = SplitPath(path);
    if (!names)
        return names.error();
    // Opening needs only an existing parent (None passes Allows for any handle), while creating
    // needs Write on it; the returned handle gets `access` as asked.
    if (RegistryStatus status = CheckKey(parent, create ? RegistryAccess::Write : RegistryAccess::None); !status)
        return status;
    std::int64_t id = parent.id;
    // For "SOFTWARE\Foo" below LocalMachine: FindChild(1, "SOFTWARE") gives 3; FindChild(3, "Foo")
    // gives NotFound, and when creating, the new row's id becomes the parent of any further names.
    // An empty path skips the loop and returns the parent's id.
    for (std::string_view name : *names) {
        auto child = FindChild(id, name);
        if (child) {
            id = *child;
            continue;
        }
        // Any other failure of the lookup, or NotFound when only opening, ends the walk.
        if (!create || child.error().code != RegistryCode::NotFound)
            return child.error();
        Statement insert = Prepare(kInsertKey);
        insert.Bind(1, id);
        insert.Bind(2, name);
        if (int rc = insert.Step(); rc != SQLITE_DONE)
            return Error(rc, "creating the key " + std::string(name));
        // The connection's last inserted row id is that of the key row just inserted.
        id = sqlite3_last_insert_rowid(db_.get());
    }
    return RegistryKey{id, access};
}

RegistryResult<bool> Registry::HasChildren(std::int64_t id)
{
    Statement select = Prepare(kSelectChildNames);
    select.Bind(1, id);
    int rc = select.Step();
    // Only the first row is stepped; the Statement's destructor resets the rest of the query.
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return rc == SQLITE_ROW;
    return Error(rc, "listing subkeys");
}

RegistryResult<RegistryKey> Registry::OpenKey(RegistryKey parent, std::string_view path, RegistryAccess access)
{
    Scope scope(*this, false);
    if (!scope.Status())
        return scope.Status();
    // The read scope makes every lookup of the walk see one state of the file.
    return Walk(parent, path, access, false);
}

RegistryResult<RegistryKey> Registry::CreateKey(RegistryKey parent, std::string_view path, RegistryAccess access)
{
    Scope scope(*this, true);
    if (!scope.Status())
        return scope.Status();
    auto key = Walk(parent, path, access, true);
    // Finish commits only when the walk's status is Ok; a failure part way rolls back every key
    // created before it.
    if (RegistryStatus status = scope.Finish(key.error()); !status)
        return status;
    return key;
}

RegistryStatus Registry::DeleteKey(RegistryKey parent, std::string_view path, bool withSubtree)
{
    // The empty path would name `parent` itself, which is refused here.
    if (path.empty())
        return Fail(RegistryCode::InvalidArgument, "no subkey named for deletion");
    Scope scope(*this, true);
    if (!scope.Status())
        return scope.Status();
    if (RegistryStatus status = CheckKey(parent, RegistryAccess::Write); !status)
        return status;
    auto key = Walk(parent, path, RegistryAccess::None, false);
    if (!key)
        return key.error();
    auto hasChildren = HasChildren(key->id);
    if (!hasChildren)
        return hasChildren.error();
    // A key without subkeys is deleted even when withSubtree is false; with it, the whole subtree
    // goes.
    if (*hasChildren && !withSubtree)
        return Fail(RegistryCode::HasSubkeys, "the key " + std::string(path) + " has subkeys");

    std::vector<std::int64_t> ids;
    {
        Statement select = Prepare(kSelectSubtree);
        select.Bind(1, key->id);
        int rc;
        while ((rc = select.Step()) == SQLITE_ROW)
            ids.push_back(select.Int(0));
        if (rc != SQLITE_DONE)
            return Error(rc, "listing the subtree of " + std::string(path));
    }
    // Each key's values go before its row; all rows land in one transaction, so an error part way
    // deletes nothing.
    for (std::int64_t id : ids) {
        for (const char* sql : {kDeleteKeyValues, kDeleteKeyRow}) {
            Statement remove = Prepare(sql);
            remove.Bind(1, id);
            if (int rc = remove.Step(); rc != SQLITE_DONE)
                return Error(rc, "deleting the key " + std::string(path));
        }
    }
    return scope.Commit();
}

RegistryResult<RegistryValue> Registry::QueryValue(RegistryKey key, std::string_view name)
{
    Scope scope(*this, false);
    if (!scope.Status())
        return scope.Status();
    if (RegistryStatus status = CheckKey(key, RegistryAccess::Read); !status)
        return status;
    Statement select = Prepare(kSelectValue);
    select.Bind(1, key.id);
    select.Bind(2, name);
    int rc = select.Step();
    if (rc == SQLITE_DONE)
        return Fail(RegistryCode::NotFound, "no value " + std::string(name));
    if (rc != SQLITE_ROW)
        return Error(rc, "reading the value " + std::string(name));
    // The returned name is the stored spelling, which may differ in case from `name`: asking for
    // "path" finds and returns "Path".
    return RegistryValue{select.Text(0), static_cast<std::uint32_t>(select.Int(1)), select.Blob(2)};
}

RegistryStatus Registry::SetValue(RegistryKey key, std::string_view name, std::uint32_t type,
                                  std::span<const std::uint8_t> data)
{
    // Name and size are checked before the scope, so bad input takes no lock and starts no
    // transaction.
    if (RegistryStatus status = CheckName(name, kMaxValueNameLength, "value name"); !status)
        return status;
    if (data.size() > kMaxValueBytes)
        return Fail(RegistryCode::InvalidArgument,
                    "value " + std::string(name) + " larger than " + std::to_string(kMaxValueBytes) + " bytes");
    Scope scope(*this, true);
    if (!scope.Status())
        return scope.Status();
    if (RegistryStatus status = CheckKey(key, RegistryAccess::Write); !status)
        return status;
    Statement upsert = Prepare(kUpsertValue);
    upsert.Bind(1, key.id);
    upsert.Bind(2, name);
    // Widened to 64 bits so types above INT32_MAX, such as 0xFFFFFFFF, are stored as the positive
    // 4294967295 and read back intact.
    upsert.Bind(3, static_cast<std::int64_t>(type));
    upsert.Bind(4, data);
    if (int rc = upsert.Step(); rc != SQLITE_DONE)
        return Error(rc, "writing the value " + std::string(name));
    return scope.Commit();
}

RegistryStatus Registry::DeleteValue(RegistryKey key, std::string_view name)
{
    Scope scope(*this, true);
    if (!scope.Status())
        return scope.Status();
    if (RegistryStatus status = CheckKey(key, RegistryAccess::Write); !status)
        return status;
    Statement remove = Prepare(kDeleteValue);
    remove.Bind(1, key.id);
    remove.Bind(2, name);
    if (int rc = remove.Step(); rc != SQLITE_DONE)
        return Error(rc, "deleting the value " + std::string(name));
    // A delete that matched no row still succeeds in SQL; the change count turns it into NotFound,
    // and the scope then rolls back a level that changed nothing.
    if (sqlite3_changes(db_.get()) == 0)
        return Fail(RegistryCode::NotFound, "no value " + std::string(name));
    return scope.Commit();
}

RegistryResult<std::vector<std::string>> Registry::EnumKeys(RegistryKey key)
{
    Scope scope(*this, false);
    if (!scope.Status())
        return scope.Status();
    if (RegistryStatus status = CheckKey(key, RegistryAccess::Read); !status)
        return status;
    std::vector<std::string> names;
    Statement select = Prepare(kSelectChildNames);
    select.Bind(1, key.id);
    int rc;
    // Rows come in NOCASE name order, as kSelectChildNames sorts them.
    while ((rc = select.Step()) == SQLITE_ROW)
        names.push_back(select.Text(0));
    if (rc != SQLITE_DONE)
        return Error(rc, "listing subkeys");
    return names;
}

RegistryResult<std::vector<RegistryValue>> Registry::EnumValues(RegistryKey key)
{
    Scope scope(*this, false);
    if (!scope.Status())
        return scope.Status();
    if (RegistryStatus status = CheckKey(key, RegistryAccess::Read); !status)
        return status;
    std::vector<RegistryValue> values;
    Statement select = Prepare(kSelectValues);
    select.Bind(1, key.id);
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW)
        values.push_back(RegistryValue{select.Text(0), static_cast<std::uint32_t>(select.Int(1)), select.Blob(2)});
    if (rc != SQLITE_DONE)
        return Error(rc, "listing values");
    return values;
}

RegistryStatus Registry::Flush(RegistryKey key)
{
    Scope scope(*this, false);
    if (!scope.Status())
        return scope.Status();
    // Nothing is written: commits are already durable under synchronous = FULL, so only the handle
    // is checked inside a read scope.
    return CheckKey(key, RegistryAccess::None);
}

RegistryResult<RegistryTransaction> Registry::Begin(TransactionMode mode)
{
    // Taken by hand rather than through a Scope because the lock must outlive this call: it moves
    // into the transaction and keeps other threads out until End.
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (RegistryStatus status = BeginLevel(true, mode == TransactionMode::Snapshot); !status)
        return status;
    // The level is the depth after beginning: 1 for an outer transaction, higher when nested
    // inside another of this thread.
    return RegistryTransaction(shared_from_this(), std::move(lock), depth_);
}

RegistryTransaction::RegistryTransaction(std::shared_ptr<Registry> store, std::unique_lock<std::recursive_mutex> lock,
                                         int level)
    : store_(std::move(store)), lock_(std::move(lock)), level_(level)
{
}

RegistryTransaction::RegistryTransaction(RegistryTransaction&& other) noexcept
    : store_(std::move(other.store_)), lock_(std::move(other.lock_)), level_(other.level_)
{
}

RegistryTransaction::~RegistryTransaction()
{
    if (store_)
        End(false);
}

RegistryStatus RegistryTransaction::Failure() const
{
    // An ended transaction reports Ok.
    return store_ ? store_->failure_ : RegistryStatus{};
}

RegistryStatus RegistryTransaction::Commit()
{
    return End(true);
}

RegistryStatus RegistryTransaction::Rollback()
{
    return End(false);
}

RegistryStatus RegistryTransaction::End(bool commit)
{
    if (!store_)
        return RegistryStatus{RegistryCode::InvalidArgument, "the transaction has already ended"};
    RegistryStatus status;
    // An outer transaction's End already ended this level once depth_ has dropped below it.
    if (store_->depth_ < level_) {
        status = {RegistryCode::Failed, "the transaction was ended by an enclosing one"};
    } else {
        // Transactions end innermost first; an inner one still open here is
        // undone together with this one.
        bool innerOpen = store_->depth_ > level_;
        while (store_->depth_ > level_)
            store_->EndLevel(false);
        // Committing this level while an inner one was open would keep changes the inner one never
        // committed, so this level is rolled back as well.
        if (innerOpen && commit) {
            store_->EndLevel(false);
            status = {RegistryCode::Failed, "an inner transaction was still open; all of it was rolled back"};
        } else {
            status = store_->EndLevel(commit);
        }
    }
    // Clearing store_ marks the transaction as ended for Active, the destructor and a second End.
    store_.reset();
    lock_.unlock();
    return status;
}

} // namespace platform
