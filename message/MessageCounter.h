#pragma once
// Names of message files: the date and a counter that starts again each day,
// kept in the registry (key "Globals" of the product key) so that a restart on
// the same day, or a second process, goes on with the numbering.
//
// Name format "YYYYMMDDnnnnnnnn.msg" (counter at least eight digits), relative
// to the working folder. A number whose file already exists there is passed
// over, so a new name never names an existing message file.
//
// Callers hold MessageCounterLock (MessageStore.h) around each call; the
// registry store makes each step one transaction against other processes.
//
// Hostile input: none; the stored values may be damaged and are range-checked.

#include <ctime>
#include <functional>
#include <string>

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

    explicit MessageCounter(MessageCounterStore& store);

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
    // Applies one naming step to the values read from the store (or to none
    // when the store failed) and leaves the new state in them.
    void Step(MessageCounterValues* stored, bool startNewDay, const Date& today);
    Date Today() const;
    std::string Stem() const;

    MessageCounterStore* m_pStore;
    std::function<std::time_t()> m_Now;
    bool m_bLoaded = false;
    int m_nCounter = 0;
    Date m_StoredDay;
};
