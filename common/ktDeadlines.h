#pragma once
// Limits on a line socket's waits that no arriving data stretches: one for
// the whole connection, one for the transfer under way (one reply, one
// message). Each is a point on the thread loop's clock with a name for the
// log. The socket ends a wait that reaches the earliest one: it closes the
// connection and throws ktException 5021 with that name, so the log says
// which limit ran out ("Time limit of the whole reply (60 s) ran out.").
//
// A slow peer can hold each single wait for no longer than its time-out;
// these limits bound the sum of the waits.

#include "platform/eventloop/Clock.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

class ktDeadlines {
public:
    enum class Slot { Connection, Transfer };
    static constexpr platform::Millis kNever = std::numeric_limits<platform::Millis>::max();
    // The slowest pace a mail may take over a connection, either way: its
    // limit is the time its bytes take at this pace, plus a time-out.
    static constexpr std::int64_t kFloorBytesPerSecond = 10 * 1024;

    // `slot` runs out at `at` (the thread loop's clock); `what` names it in
    // the log, for example "the whole reply (60 s)".
    void Set(Slot slot, platform::Millis at, std::string what);
    void Clear(Slot slot);
    // The earliest limit set; kNever when none is.
    platform::Millis Earliest() const;
    // The text of the failure when the earliest limit has run out.
    std::string ExpiredText() const;

private:
    struct Entry {
        platform::Millis at = kNever;
        std::string what;
    };
    const Entry& EarliestEntry() const;

    std::array<Entry, 2> m_Entries;
};

// Sets a slot `seconds` from now on the thread loop's clock for the life of
// the scope; clears it after.
class ktDeadlineScope {
public:
    ktDeadlineScope(ktDeadlines& deadlines, ktDeadlines::Slot slot, platform::Millis seconds, std::string what);
    ~ktDeadlineScope() { m_Deadlines.Clear(m_Slot); }
    ktDeadlineScope(const ktDeadlineScope&) = delete;
    ktDeadlineScope& operator=(const ktDeadlineScope&) = delete;

private:
    ktDeadlines& m_Deadlines;
    ktDeadlines::Slot m_Slot;
};
