#pragma once
// Names of message files: the date and a counter that starts again each day,
// kept in the registry (key "Globals" of the product key) so that a restart on
// the same day, or a second process, goes on with the numbering.
//
// Name format "YYYYMMDDnnnnnnnn.msg" (counter at least eight digits), relative
// to the working folder. A number whose message file or leftover rewrite copy
// (the name plus ".old") exists there is passed over, so a new name never
// names a file that holds another mail.
//
// Numbers are reserved in blocks: one store transaction (a synced commit)
// records the end of a block of kNamesPerReservation numbers, which are then
// handed out from memory. A restart, or a second process, goes on after the
// last reserved number, so names stay unique across crashes and processes,
// and each process's names increase; the unused rest of a block is skipped.
//
// Callers hold MessageCounterLock (MessageStore.h) around each call; the
// registry store makes each reservation one transaction against other processes.
//
// Hostile input: none; the stored values may be damaged and are range-checked.

#include <ctime>
#include <functional>
#include <string>
#include <utility>

// The four registry values of the counter, as the decimal texts stored there.
struct MessageCounterValues {
    std::string Global_Message_Num = "0";
    std::string Day = "0";
    std::string Month = "0";
    std::string Year = "0";
};

// Where the counter lives between calls and processes.
class MessageCounterStore {
public:
    virtual ~MessageCounterStore() = default;
    // Reads the values (a missing or unreadable value reads "0"), lets
    // `change` alter them and writes them back, as one transaction that no
    // other process interleaves. False when the store could not be used; the
    // change may then have run on the values read, or not at all.
    virtual bool Exchange(const std::function<void(MessageCounterValues&)>& change) = 0;
};

// A store that keeps the values in memory only (tests, a program without registry).
class MemoryMessageCounterStore final : public MessageCounterStore {
public:
    bool Exchange(const std::function<void(MessageCounterValues&)>& change) override;
    MessageCounterValues m_Values;
};

class MessageCounter {
public:
    // Years outside this window make the stored day count as damaged.
    static constexpr int kFirstYear = 2000;
    static constexpr int kLastYear = 9999;
    // A stored counter above this counts as damaged (reads as 0).
    static constexpr int kMaxCounter = 1'999'999'999;
    // At most this many numbers are passed over because their files exist.
    static constexpr int kMaxSkippedNames = 100'000;
    // Numbers reserved by one store transaction.
    static constexpr int kNamesPerReservation = 1000;

    // `folder`: the folder, ending in "/", whose files the names must not
    // meet; the counter reads it where its owner keeps it (MessageStore), so
    // the two never differ. Both must outlive the counter.
    MessageCounter(MessageCounterStore& store, const std::string& folder);

    // The next file name; starts a new day when the local date has changed.
    std::string NextFileName();
    // The next name without ".msg", on the stored day (no new day is started).
    std::string NextStem();

    // Replaces the store; the state is read again at the next call.
    void SetStore(MessageCounterStore& store);
    // Replaces the source of the current time (tests).
    void SetNow(std::function<std::time_t()> now);

private:
    struct Date {
        int year = 0, month = 0, day = 0;
        bool operator==(const Date&) const = default;
        auto operator<=>(const Date&) const = default; // NOLINT(modernize-use-nullptr): false positive on defaulted <=>
    };

    std::string Next(bool startNewDay);
    // Takes the next number, reserving a new block when the current one is used up.
    void Advance(bool startNewDay, const Date& today);
    // Reserves the next block in the store (in memory only when the store fails).
    void Reserve(bool startNewDay, const Date& today);
    // Takes over the values read from the store (none when the store failed),
    // starts a new day when asked, and records the end of a new block in them.
    void Step(MessageCounterValues* stored, bool startNewDay, const Date& today);
    Date Today() const;
    std::string Stem() const;
    // True when the message file of the name `stem` or its ".old" copy exists.
    bool NameTaken(const std::string& stem) const;

    MessageCounterStore* m_pStore;
    std::function<std::time_t()> m_Now;
    const std::string& m_Folder;
    bool m_bLoaded = false;
    int m_nCounter = 0;     // the last number handed out on m_StoredDay
    int m_nReservedEnd = 0; // the last number of the reserved block
    Date m_StoredDay;
};
