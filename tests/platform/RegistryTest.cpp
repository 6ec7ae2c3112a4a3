/*
 * Tests the settings store, a SQLite file opened through Registry, for file modes, value round
 * trips, name folding and limits, handle access, enumeration order, deletion, transactions and
 * locking between threads and processes. The fixture opens a store under its own temporary folder
 * before each test, and Reopen closes it and opens it again, so later checks read what actually
 * reached the file. Helpers encode four-byte values little-endian, fork children that open their
 * own connections, and pass single bytes over pipes so parent and child can take turns. The
 * machine key is the root under which every test creates its keys.
 */
#include "platform/registry/Registry.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::Registry;
using platform::RegistryAccess;
using platform::RegistryCode;
using platform::RegistryKey;

namespace {

// Value type codes; the store keeps them as plain numbers, and the round-trip test also stores
// type 3 to show that unnamed types pass through unchanged.
constexpr std::uint32_t kSz = 1;
constexpr std::uint32_t kDword = 4;
const RegistryKey kMachine = RegistryKey::LocalMachine();

// Copies the bytes and adds no terminator; a NUL is kept only when the string_view is built with
// an explicit length.
std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Little-endian: Dword(0x01020304) gives {0x04, 0x03, 0x02, 0x01}.
std::vector<std::uint8_t> Dword(std::uint32_t n)
{
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
}

// Fewer than four bytes read as 0, and bytes past the fourth are ignored; b[3] is widened to 32
// unsigned bits before the shift, because after promotion to int, 0xFF << 24 would overflow.
std::uint32_t AsDword(const std::vector<std::uint8_t>& b)
{
    return b.size() < 4 ? 0 : b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Masks to the permission bits, including the setuid, setgid and sticky bits; a path that cannot
// be stat'ed gives 0.
unsigned Mode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `body` in a child process; its result is the child's exit code.
template <class Body> pid_t Spawn(Body body)
{
    // The child leaves through _exit with body's result, so it runs no exit handlers or test
    // framework teardown; if fork fails, -1 comes back and Wait then reports -1.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return pid;
}

// A pipe closed when the test ends, so a waiting child never outlives a failed test.
struct Pipe {
    // A failed pipe leaves both ends at -1, and closing -1 in the destructor only fails with
    // EBADF.
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

// Gives -1 when waitpid fails or the child was killed by a signal, so a crashed child never
// compares equal to an exit code of 0.
int Wait(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Every TEST_F gets a fresh temporary folder and an open store in it.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Reopen(); }

    // The old connection is released before the new one opens, so nothing cached in it can answer
    // the reads that follow; on failure the ASSERT ends only this helper, and store stays empty.
    void Reopen()
    {
        store.reset();
        auto opened = Registry::Open(Path());
        ASSERT_TRUE(opened) << opened.error().text;
        store = *opened;
    }
    // The machine subfolder does not exist beforehand, so Open has to create it.
    std::string Path() const { return dir / "machine/registry.db"; }

    // A failed creation records a non-fatal failure and returns a default key, which later calls
    // refuse as invalid.
    RegistryKey Create(std::string_view path)
    {
        auto key = store->CreateKey(kMachine, path, RegistryAccess::ReadWrite);
        EXPECT_TRUE(key) << key.error().text;
        return key ? *key : RegistryKey{};
    }

    // Declared before store, so it is destroyed after it: the connection closes before the folder
    // is removed.
    TempDir dir;
    std::shared_ptr<Registry> store;
};

TEST_F(RegistryTest, NewStoreHasSoftwareKeysAndPrivateFileModes)
{
    EXPECT_TRUE(store->OpenKey(kMachine, "SOFTWARE", RegistryAccess::Read));
    EXPECT_TRUE(store->OpenKey(RegistryKey::CurrentUser(), "Software", RegistryAccess::Read));
    // Writing a value makes the store create its files; after that, every file in the folder,
    // including any journal or log files beside the database, must be 0600.
    ASSERT_TRUE(store->SetValue(Create("SOFTWARE\\Zelmor"), "x", kDword, Dword(1)));
    EXPECT_EQ(Mode(dir / "machine"), 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(dir / "machine"))
        EXPECT_EQ(Mode(entry.path().string()), 0600u) << entry.path();

    // A file left with a wider mode is narrowed on open.
    store.reset();
    ::chmod(Path().c_str(), 0644);
    Reopen();
    EXPECT_EQ(Mode(Path()), 0600u);
}

// A store that cannot be opened says why, with the system's error, and
// counts as lasting: trying again will not help.
TEST_F(RegistryTest, AStoreThatCannotBeOpenedNamesTheSystemError)
{
    // A regular file where a folder is expected makes the path fail with ENOTDIR.
    const std::string file = dir / "plain-file";
    std::ofstream(file) << "not a folder";
    const platform::RegistryStatus failed = Registry::Open(file + "/machine/registry.db").error();
    EXPECT_EQ(failed.code, RegistryCode::Failed);
    EXPECT_EQ(failed.error, ENOTDIR);
    EXPECT_NE(failed.text.find("Not a directory"), std::string::npos) << failed.text;
    EXPECT_FALSE(failed.Temporary());
}

TEST_F(RegistryTest, ValuesRoundTripExactly)
{
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    // The empty name is the key's default value; the cases also cover embedded and trailing NULs,
    // empty data, the extreme four-byte values and an unnamed type.
    const std::vector<Case> cases = {
        {"zero", kDword, Dword(0)},
        {"all ones", kDword, Dword(0xFFFFFFFF)},
        {"text with separators", kSz, Bytes(std::string_view("a;b;;c\0", 7))},
        {"high bytes", kSz, Bytes("\xC3\xA4\x80\xFF")},
        {"empty", kSz, {}},
        {"", kSz, Bytes(std::string_view("default value\0", 14))},
        {"other type", 3, {0, 1, 2}},
    };
    RegistryKey key = Create("SOFTWARE\\Zelmor\\General");
    for (const Case& c : cases)
        ASSERT_TRUE(store->SetValue(key, c.name, c.type, c.data)) << c.name;
    // Reading after Reopen checks what was written to the file, not state kept in the connection.
    Reopen();
    for (const Case& c : cases) {
        auto value = store->QueryValue(key, c.name);
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(value->type, c.type) << c.name;
        EXPECT_EQ(value->data, c.data) << c.name;
    }
}

TEST_F(RegistryTest, NamesIgnoreAsciiCaseAndKeepTheirSpelling)
{
    RegistryKey created = Create("Software\\Zelmor\\General");
    auto opened = store->OpenKey(kMachine, "SOFTWARE\\zelmor\\GENERAL", RegistryAccess::Read);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->id, created.id);
    // Creating a path that differs only in case finds the existing key instead of adding a second
    // one.
    EXPECT_EQ(Create("software\\ZELMOR").id, store->OpenKey(kMachine, "SOFTWARE\\Zelmor", RegistryAccess::Read)->id);

    ASSERT_TRUE(store->SetValue(created, "Updated", kDword, Dword(0)));
    // The second write overwrites the first value: one entry remains, with the data 1 from this
    // write and the spelling "Updated" from the first.
    ASSERT_TRUE(store->SetValue(created, "UPDATED", kDword, Dword(1)));
    auto values = store->EnumValues(created);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ(values->front().name, "Updated");
    EXPECT_EQ(AsDword(values->front().data), 1u);
    // SOFTWARE holds one child, spelled as first created, although it was later reached through
    // other spellings.
    EXPECT_EQ(*store->EnumKeys(store->OpenKey(kMachine, "SOFTWARE", RegistryAccess::Read).value()),
              std::vector<std::string>{"Zelmor"});
    // Only ASCII letters fold: other bytes must match exactly.
    Create("SOFTWARE\\\xC3\xA4");
    // The two names differ only in a byte outside ASCII, so they are different keys.
    EXPECT_EQ(store->OpenKey(kMachine, "SOFTWARE\\\xC3\x84", RegistryAccess::Read).error().code,
              RegistryCode::NotFound);
}

TEST_F(RegistryTest, BadNamesAndSizesAreRefused)
{
    RegistryKey key = Create("SOFTWARE\\Zelmor");
    const std::string tooLong(platform::kMaxKeyNameLength + 1, 'k');
    // Refused: an empty component from a doubled, leading or trailing separator, a component one
    // byte over the limit, and an embedded NUL.
    for (std::string_view path : {std::string_view("a\\\\b"), std::string_view("\\a"), std::string_view("a\\"),
                                  std::string_view(tooLong), std::string_view("a\0b", 3)}) {
        EXPECT_EQ(store->CreateKey(key, path, RegistryAccess::ReadWrite).error().code, RegistryCode::InvalidArgument)
            << path;
    }
    EXPECT_EQ(store->SetValue(key, std::string_view("v\0", 2), kSz, {}).code, RegistryCode::InvalidArgument);
    std::vector<std::uint8_t> big(platform::kMaxValueBytes + 1);
    EXPECT_EQ(store->SetValue(key, "big", 3, big).code, RegistryCode::InvalidArgument);
    // A default-constructed key is refused as invalid, not looked up.
    EXPECT_EQ(store->QueryValue(RegistryKey{}, "x").error().code, RegistryCode::InvalidArgument);
    // None of the refused calls created anything under the key.
    EXPECT_TRUE(store->EnumKeys(key)->empty());
}

TEST_F(RegistryTest, OpenFindsOnlyExistingKeysAndReadHandlesRefuseWrites)
{
    // OpenKey never creates a key: the missing path stays missing, and SOFTWARE stays empty.
    EXPECT_EQ(store->OpenKey(kMachine, "SOFTWARE\\Zelmor\\General", RegistryAccess::Read).error().code,
              RegistryCode::NotFound);
    EXPECT_TRUE(store->EnumKeys(store->OpenKey(kMachine, "SOFTWARE", RegistryAccess::Read).value())->empty());

    Create("SOFTWARE\\Zelmor\\General");
    auto reader = store->OpenKey(kMachine, "SOFTWARE\\Zelmor", RegistryAccess::Read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(store->SetValue(*reader, "x", kDword, Dword(1)).code, RegistryCode::AccessDenied);
    EXPECT_EQ(store->CreateKey(*reader, "Other", RegistryAccess::ReadWrite).error().code, RegistryCode::AccessDenied);
    EXPECT_EQ(store->DeleteKey(*reader, "General", true).code, RegistryCode::AccessDenied);
    // Opening the empty path gives a new handle to the same key, and that handle may write
    // although the first may not: access belongs to the handle, not to the key.
    auto itself = store->OpenKey(*reader, "", RegistryAccess::ReadWrite);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->id, reader->id);
    EXPECT_TRUE(store->SetValue(*itself, "x", kDword, Dword(1)));
}

TEST_F(RegistryTest, EnumerationOrder)
{
    RegistryKey key = Create("SOFTWARE\\Zelmor");
    for (const char* name : {"b", "A", "_x", "C", "10", "9"})
        Create(std::string("SOFTWARE\\Zelmor\\") + name);
    // By name with ASCII letters folded to lower case, bytes otherwise.
    EXPECT_EQ(*store->EnumKeys(key), (std::vector<std::string>{"10", "9", "_x", "A", "b", "C"}));

    // Values in the order of creation; overwriting keeps the place, a value
    // deleted and written again goes last.
    for (const char* name : {"nPOP3", "Alpha", "zulu", "Beta"})
        ASSERT_TRUE(store->SetValue(key, name, kDword, Dword(1)));
    // Overwriting through another case changes the type and data but keeps the place and the
    // spelling "Alpha".
    ASSERT_TRUE(store->SetValue(key, "ALPHA", kSz, Bytes("x")));
    // Deleting and writing again moves nPOP3 from first to last.
    ASSERT_TRUE(store->DeleteValue(key, "nPOP3"));
    ASSERT_TRUE(store->SetValue(key, "nPOP3", kDword, Dword(2)));
    auto values = store->EnumValues(key);
    ASSERT_TRUE(values);
    std::vector<std::string> names;
    for (const auto& value : *values)
        names.push_back(value.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zulu", "Beta", "nPOP3"}));
}

TEST_F(RegistryTest, DeleteValuesAndKeys)
{
    RegistryKey zelmor = Create("SOFTWARE\\Zelmor");
    RegistryKey rule = Create("SOFTWARE\\Zelmor\\Rules\\1");
    RegistryKey condition = Create("SOFTWARE\\Zelmor\\Rules\\1\\1");
    ASSERT_TRUE(store->SetValue(rule, "Name", kSz, Bytes("r")));
    ASSERT_TRUE(store->SetValue(condition, "IFtype", kDword, Dword(3)));

    // Deletion folds case like lookup; the second delete finds nothing.
    EXPECT_TRUE(store->DeleteValue(rule, "NAME"));
    EXPECT_EQ(store->DeleteValue(rule, "Name").code, RegistryCode::NotFound);
    EXPECT_EQ(store->QueryValue(rule, "Name").error().code, RegistryCode::NotFound);
    ASSERT_TRUE(store->SetValue(rule, "Name", kSz, Bytes("r")));

    // A delete that is not recursive refuses a key with children and removes nothing, as the next
    // line confirms.
    EXPECT_EQ(store->DeleteKey(zelmor, "Rules", false).code, RegistryCode::HasSubkeys);
    EXPECT_TRUE(store->QueryValue(condition, "IFtype"));
    EXPECT_EQ(store->DeleteKey(zelmor, "Rules\\2", true).code, RegistryCode::NotFound);
    // The empty path would name the key itself through its own handle, which is refused.
    EXPECT_EQ(store->DeleteKey(zelmor, "", true).code, RegistryCode::InvalidArgument);

    // A recursive delete removes the whole subtree, and the name is matched case-folded.
    EXPECT_TRUE(store->DeleteKey(zelmor, "rules", true));
    EXPECT_TRUE(store->EnumKeys(zelmor)->empty());
    // Stale handles report the deletion and create nothing.
    EXPECT_EQ(store->QueryValue(rule, "Name").error().code, RegistryCode::KeyDeleted);
    EXPECT_EQ(store->SetValue(condition, "IFtype", kDword, Dword(1)).code, RegistryCode::KeyDeleted);
    EXPECT_EQ(store->CreateKey(rule, "1", RegistryAccess::ReadWrite).error().code, RegistryCode::KeyDeleted);
    // A key created again under the same name starts empty, with a new id.
    RegistryKey again = Create("SOFTWARE\\Zelmor\\Rules\\1");
    EXPECT_NE(again.id, rule.id);
    EXPECT_TRUE(store->EnumValues(again)->empty());
    EXPECT_TRUE(store->EnumKeys(again)->empty());
}

TEST_F(RegistryTest, TransactionsLandWholeOrNotAtAll)
{
    RegistryKey general = Create("SOFTWARE\\Zelmor\\General");
    {
        // Ending the scope without Commit undoes everything, including the key created inside.
        auto tx = store->Begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(store->SetValue(Create("SOFTWARE\\Zelmor\\POP3\\1"), "Port", kDword, Dword(110)));
        ASSERT_TRUE(store->SetValue(general, "Updated", kDword, Dword(1)));
        // gone without Commit
    }
    EXPECT_EQ(store->OpenKey(kMachine, "SOFTWARE\\Zelmor\\POP3", RegistryAccess::Read).error().code,
              RegistryCode::NotFound);
    EXPECT_FALSE(store->QueryValue(general, "Updated"));

    auto outer = store->Begin();
    ASSERT_TRUE(outer);
    ASSERT_TRUE(store->SetValue(general, "Kept", kDword, Dword(1)));
    {
        // Begin inside an active transaction returns a nested one whose Rollback undoes only its
        // own writes; a second Rollback is refused because it is no longer active.
        auto inner = store->Begin();
        ASSERT_TRUE(inner);
        ASSERT_TRUE(store->SetValue(general, "Undone", kDword, Dword(1)));
        EXPECT_TRUE(inner->Rollback());
        EXPECT_EQ(inner->Rollback().code, RegistryCode::InvalidArgument);
    }
    ASSERT_TRUE(store->SetValue(general, "Updated", kDword, Dword(1)));
    // Commit of the outer transaction keeps its writes from before and after the undone inner
    // part.
    EXPECT_TRUE(outer->Commit());
    EXPECT_FALSE(outer->Active());
    Reopen();
    EXPECT_TRUE(store->QueryValue(general, "Kept"));
    EXPECT_TRUE(store->QueryValue(general, "Updated"));
    EXPECT_FALSE(store->QueryValue(general, "Undone"));
}

TEST_F(RegistryTest, AnotherThreadWaitsForTheTransactionOnTheSameStore)
{
    RegistryKey general = Create("SOFTWARE\\Zelmor\\General");
    std::thread other;
    {
        auto tx = store->Begin();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(store->SetValue(general, "Mine", kDword, Dword(1)));
        // The other thread's write must not become part of this transaction.
        other = std::thread([&] { EXPECT_TRUE(store->SetValue(general, "Theirs", kDword, Dword(2))); });
        EXPECT_TRUE(tx->Rollback());
    }
    other.join();
    EXPECT_FALSE(store->QueryValue(general, "Mine"));
    EXPECT_TRUE(store->QueryValue(general, "Theirs"));
}

// A second connection holds the write lock: a writer gives up after the busy
// time-out, a snapshot reads at once and fails at its first write, a stopped
// wait ends at once, and a transaction that hit such a failure cannot commit.
TEST_F(RegistryTest, AHeldWriteLockBoundsEveryWait)
{
    RegistryKey general = Create("SOFTWARE\\Zelmor\\General");
    ASSERT_TRUE(store->SetValue(general, "Updated", kDword, Dword(1)));
    // A second connection to the same file, whose open transaction holds the write lock for the
    // rest of the test.
    auto other = Registry::Open(Path());
    ASSERT_TRUE(other);
    auto held = (*other)->Begin();
    ASSERT_TRUE(held);

    store->SetBusyTimeout(std::chrono::milliseconds(50));
    // With a 50 ms busy time-out, Begin waits that long and then fails as a temporary Busy.
    const platform::RegistryStatus timedOut = store->Begin().error();
    EXPECT_EQ(timedOut.code, RegistryCode::Busy);
    EXPECT_TRUE(timedOut.Temporary());
    // The message says what happened, so whoever reads it knows to try again.
    EXPECT_NE(timedOut.text.find("another program held the settings store locked; waited up to 50 ms"),
              std::string::npos)
        << timedOut.text;
    // A single write outside any transaction also needs the lock and fails the same way.
    EXPECT_EQ(store->SetValue(general, "Updated", kDword, Dword(0)).code, RegistryCode::Busy);
    {
        // A snapshot starts without the write lock and reads the last committed value, 1.
        auto snapshot = store->Begin(platform::TransactionMode::Snapshot);
        ASSERT_TRUE(snapshot) << snapshot.error().text;
        auto updated = store->QueryValue(general, "Updated");
        ASSERT_TRUE(updated);
        EXPECT_EQ(AsDword(updated->data), 1u);
        EXPECT_EQ(store->SetValue(general, "Updated", kDword, Dword(0)).code, RegistryCode::Busy);
        // The transaction's failed write leaves it unable to commit.
        EXPECT_EQ(snapshot->Commit().code, RegistryCode::Busy);
    }

    // A stop from another thread ends a long wait at once.
    store->SetBusyTimeout(std::chrono::hours(1));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        store->StopWaiting();
    });
    // With an hour's time-out, this returns only because StopWaiting ends the wait after about 100
    // ms.
    EXPECT_EQ(store->SetValue(general, "Updated", kDword, Dword(0)).code, RegistryCode::Busy);
    stopper.join();
    EXPECT_EQ(store->Begin().error().code, RegistryCode::Busy); // and later ones do not wait

    EXPECT_TRUE(held->Rollback());
    auto updated = store->QueryValue(general, "Updated");
    ASSERT_TRUE(updated);
    // No refused write reached the file, so the value is still 1.
    EXPECT_EQ(AsDword(updated->data), 1u);
}

// Several programs may find the store missing and create it at once. While
// one of them holds the new file's write lock (before the file has its
// write-ahead log), another one's opening waits for it like any writer, up to
// the busy time-out, instead of failing at once; once the lock is free, the
// opening succeeds.
TEST_F(RegistryTest, OpeningAStoreAnotherProgramIsCreatingWaitsForIt)
{
    constexpr std::chrono::milliseconds kLimit{50};
    const std::string path = dir / "new/registry.db";
    std::filesystem::create_directories(dir / "new");
    sqlite3* raw = nullptr;
    // A raw connection plays the other program; BEGIN IMMEDIATE takes the write lock on the new,
    // empty file.
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> creator(raw, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    // The default time-out is process-wide, so the destructor restores it even if an ASSERT below
    // returns early.
    struct ShortWaits {
        explicit ShortWaits(std::chrono::milliseconds limit) { Registry::SetDefaultBusyTimeout(limit); }
        ~ShortWaits() { Registry::SetDefaultBusyTimeout(std::chrono::milliseconds(platform::kBusyTimeoutMs)); }
        ShortWaits(const ShortWaits&) = delete;
        ShortWaits& operator=(const ShortWaits&) = delete;
    } shortWaits(kLimit);
    const auto start = std::chrono::steady_clock::now();
    auto refused = Registry::Open(path);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, RegistryCode::Busy) << refused.error().text;
    // Not a speed check: a wait cannot end before its deadline, a refusal
    // without waiting comes back at once.
    EXPECT_GE(waited, kLimit) << refused.error().text;

    // Releasing the lock lets the next Open finish creating the store.
    ASSERT_EQ(sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    auto opened = Registry::Open(path);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_TRUE((*opened)->CreateKey(kMachine, "SOFTWARE\\Zelmor", RegistryAccess::ReadWrite));
}

// The processes below each open their own store after the fork: a database
// connection must never cross a fork.
TEST_F(RegistryTest, TwoProcessesIncrementingTogetherLoseNoUpdate)
{
    constexpr int kRounds = 60;
    // The parent's connection is closed before the fork, so the child inherits none.
    store.reset();
    // Distinct return codes tell from the exit status which step failed.
    auto increment = [this] {
        auto own = Registry::Open(Path());
        if (!own)
            return 1;
        auto key = (*own)->CreateKey(kMachine, "SOFTWARE\\Zelmor\\Globals", RegistryAccess::ReadWrite);
        if (!key)
            return 2;
        for (int i = 0; i < kRounds; ++i) {
            // The read and the write share one transaction; without it, both processes could read
            // the same n and one increment would be lost.
            auto tx = (*own)->Begin();
            if (!tx)
                return 3;
            auto value = (*own)->QueryValue(*key, "Global_Message_Num");
            std::uint32_t n = value ? AsDword(value->data) : 0;
            if (!(*own)->SetValue(*key, "Global_Message_Num", kDword, Dword(n + 1)) || !tx->Commit())
                return 4;
        }
        return 0;
    };
    // The child and the parent run the same loop at the same time.
    pid_t child = Spawn(increment);
    EXPECT_EQ(increment(), 0);
    EXPECT_EQ(Wait(child), 0);
    Reopen();
    auto key = store->OpenKey(kMachine, "SOFTWARE\\Zelmor\\Globals", RegistryAccess::Read);
    ASSERT_TRUE(key);
    // 60 rounds in each of two processes gives 120.
    EXPECT_EQ(AsDword(store->QueryValue(*key, "Global_Message_Num")->data), 2u * kRounds);
}

TEST_F(RegistryTest, AReaderInAnotherProcessSeesEachSaveWhole)
{
    constexpr int kSaves = 40;
    constexpr int kSettings = 20;
    // One save writes the same generation into 20 settings and into "Updated", all in one
    // transaction.
    auto save = [](Registry& reg, RegistryKey key, std::uint32_t generation) {
        auto tx = reg.Begin();
        if (!tx)
            return false;
        for (int i = 0; i < kSettings; ++i)
            if (!reg.SetValue(key, "Setting" + std::to_string(i), kDword, Dword(generation)))
                return false;
        return reg.SetValue(key, "Updated", kDword, Dword(generation)) && tx->Commit();
    };
    ASSERT_TRUE(save(*store, Create("SOFTWARE\\Zelmor\\General"), 0));
    store.reset();

    // The writer saves generations 1 to 40 through its own connection.
    pid_t writer = Spawn([&] {
        auto own = Registry::Open(Path());
        if (!own)
            return 1;
        auto key = (*own)->OpenKey(kMachine, "SOFTWARE\\Zelmor\\General", RegistryAccess::ReadWrite);
        for (int g = 1; g <= kSaves; ++g)
            if (!key || !save(**own, *key, g))
                return 2;
        return 0;
    });

    Reopen();
    auto key = store->OpenKey(kMachine, "SOFTWARE\\Zelmor\\General", RegistryAccess::Read);
    ASSERT_TRUE(key);
    std::uint32_t updated = 0;
    int status = -1;
    bool writerDone = false;
    while (!writerDone) {
        writerDone = ::waitpid(writer, &status, WNOHANG) == writer; // one more pass after it ended
        // The service's way: read the flag, then the settings; none is older.
        updated = AsDword(store->QueryValue(*key, "Updated")->data);
        for (int i = 0; i < kSettings; ++i)
            ASSERT_GE(AsDword(store->QueryValue(*key, "Setting" + std::to_string(i))->data), updated);
        // Inside a transaction all of them come from one save.
        auto tx = store->Begin();
        ASSERT_TRUE(tx);
        std::uint32_t seen = AsDword(store->QueryValue(*key, "Updated")->data);
        for (int i = 0; i < kSettings; ++i)
            ASSERT_EQ(AsDword(store->QueryValue(*key, "Setting" + std::to_string(i))->data), seen);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The last pass ran after the writer exited, so it saw generation 40.
    EXPECT_EQ(updated, static_cast<std::uint32_t>(kSaves));
}

TEST_F(RegistryTest, AWriterThatDiesMidSaveLeavesNothingAndNoLock)
{
    Create("SOFTWARE\\Zelmor\\General");
    store.reset();
    Pipe toParent;
    Pipe toChild;
    pid_t writer = Spawn([&] {
        ::close(toChild.fd[1]); // so a parent that fails ends the wait below
        auto own = Registry::Open(Path());
        // A failed Open passes its error on, so key and tx are both failures and ok is false.
        auto key = own ? (*own)->OpenKey(kMachine, "SOFTWARE\\Zelmor\\General", RegistryAccess::ReadWrite)
                       : platform::RegistryResult<RegistryKey>(own.error());
        auto tx = own ? (*own)->Begin() : platform::RegistryResult<platform::RegistryTransaction>(own.error());
        bool ok = key && tx && (*own)->SetValue(*key, "Half", kDword, Dword(1));
        // 'f' tells the parent that the half-done write never happened.
        char byte = ok ? 'w' : 'f';
        if (::write(toParent.fd[1], &byte, 1) != 1)
            return 1;
        (void)::read(toChild.fd[0], &byte, 1); // parent has looked
        return 0;                              // _exit: no commit, no rollback, no close
    });
    char byte = 0;
    ASSERT_EQ(::read(toParent.fd[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'w');

    // The write transaction is still open in the child at this point.
    Reopen();
    auto key = store->OpenKey(kMachine, "SOFTWARE\\Zelmor\\General", RegistryAccess::ReadWrite);
    ASSERT_TRUE(key);
    EXPECT_EQ(store->QueryValue(*key, "Half").error().code, RegistryCode::NotFound); // not while it runs
    // Lets the child exit in the middle of its transaction.
    ASSERT_EQ(::write(toChild.fd[1], &byte, 1), 1);
    EXPECT_EQ(Wait(writer), 0);

    EXPECT_EQ(store->QueryValue(*key, "Half").error().code, RegistryCode::NotFound); // nor after
    // Begin succeeds, so the dead writer's lock went away with its process.
    auto tx = store->Begin();
    ASSERT_TRUE(tx) << tx.error().text;
    EXPECT_TRUE(store->SetValue(*key, "After", kDword, Dword(1)));
    EXPECT_TRUE(tx->Commit());
}

TEST(RegistryMachine, LivesInTheMachineFolderAndIsShared)
{
    TempDir dir;
    // Machine places its store in the folder named by this variable.
    setenv("ZELMOR_MACHINE_DIR", (dir / "m").c_str(), 1);
    auto first = Registry::Machine();
    auto second = Registry::Machine();
    unsetenv("ZELMOR_MACHINE_DIR");
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ((*first)->Path(), dir / "m/registry.db");
    // Both calls return the same shared instance.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(Mode(dir / "m/registry.db"), 0600u);
}

} // namespace
