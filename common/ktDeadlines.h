#pragma once
// Limits on a line socket's waits that no arriving data stretches: one for
// the whole connection, one for the transfer under way (one reply, one
// message). A limit is either a point on the thread loop's clock or a
// progress floor (ktProgressFloor) that runs out when the peer keeps the
// transfer alive with too few bytes. Each has a name for the log. The socket
// ends a wait that reaches the earliest one: it closes the connection and
// throws ktConnectionEnded with a text that says which limit ran out ("Time
// limit of the whole reply (60 s) ran out.").
//
// A slow peer can hold each single wait for no longer than its time-out;
// these limits bound the sum of the waits.

#include "platform/eventloop/Clock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// The slowest progress a transfer may make, in either direction. A peer that
// keeps sending (or taking) bytes, but only enough to restart the time-out
// now and then (a drip of a few bytes), is cut off when a span of the
// time-out plus kWindowMs moves fewer than kFloorBytes: 512 bytes in 2
// minutes at a 60-s time-out, about 4 bytes a second, where a 9600 bit/s
// modem moves some 1000. A silence within the time-out never fails a span on
// its own, as every span is a minute longer than the time-out; a transfer
// that keeps moving at the pace of any real link is never cut off, however
// long it takes.
class ktProgressFloor {
public:
    static constexpr std::uint64_t kFloorBytes = 512;
    static constexpr platform::Millis kWindowMs = 60 * 1000;

    // Spans of `timeoutMs` plus kWindowMs from `now`, `moved` being the
    // count of bytes moved so far.
    void Start(platform::Millis now, platform::Millis timeoutMs, std::uint64_t moved);
    platform::Millis SpanEnd() const { return m_nSpanEnd; }
    platform::Millis SpanMs() const { return m_nSpanMs; }
    // False once a span has ended with fewer than kFloorBytes moved in it;
    // a span that moved them starts the next one.
    bool Holds(platform::Millis now, std::uint64_t moved);

private:
    platform::Millis m_nSpanMs = 0;
    platform::Millis m_nSpanEnd = 0;
    std::uint64_t m_nSpanStartBytes = 0;
};

class ktDeadlines {
public:
    enum class Slot { Connection, Transfer };
    // The bytes a progress floor counts: those the peer sends us, or those it takes.
    enum class Flow { Received, Sent };
    static constexpr platform::Millis kNever = std::numeric_limits<platform::Millis>::max();

    // `slot` runs out at `at` (the thread loop's clock); `what` names it in
    // the log, for example "the whole reply (60 s)".
    void Set(Slot slot, platform::Millis at, std::string what);
    // `slot` runs out when the bytes of `flow` from `now` on fall below the
    // floor of ktProgressFloor, with spans of `timeoutMs` plus its window;
    // `what` names the transfer in the log, for example "message 3 of 2000 bytes".
    void SetProgressFloor(Slot slot, platform::Millis now, platform::Millis timeoutMs, std::string what,
                          Flow flow = Flow::Received);
    void Clear(Slot slot);
    // Count the bytes received and sent on the connection, for the progress floors.
    void NoteReceived(std::size_t bytes) { m_nReceived += bytes; }
    void NoteSent(std::size_t bytes) { m_nSent += bytes; }
    std::uint64_t Received() const { return m_nReceived; }
    // The earliest limit set; kNever when none is.
    platform::Millis Earliest() const;
    // Whether a limit has run out at `now`. A progress floor whose span ended
    // with enough bytes moves on to its next span.
    bool RunOut(platform::Millis now);
    // The text of the failure when the earliest limit has run out.
    std::string ExpiredText() const;

private:
    struct Entry {
        platform::Millis at = kNever;
        std::string what;
        std::optional<ktProgressFloor> floor;
        Flow flow = Flow::Received;
    };
    const Entry& EarliestEntry() const;
    std::uint64_t Moved(Flow flow) const { return flow == Flow::Sent ? m_nSent : m_nReceived; }

    std::array<Entry, 2> m_Entries;
    std::uint64_t m_nReceived = 0;
    std::uint64_t m_nSent = 0;
};

// Sets a slot for the life of the scope, `seconds` from now on the thread
// loop's clock (or, for a progress floor, with spans of a time-out of
// `seconds` plus the floor's window); clears it after.
class ktDeadlineScope {
public:
    enum class Kind { Fixed, ProgressFloor };
    ktDeadlineScope(ktDeadlines& deadlines, ktDeadlines::Slot slot, platform::Millis seconds, std::string what,
                    Kind kind = Kind::Fixed);
    ~ktDeadlineScope() { m_Deadlines.Clear(m_Slot); }
    ktDeadlineScope(const ktDeadlineScope&) = delete;
    ktDeadlineScope& operator=(const ktDeadlineScope&) = delete;

private:
    ktDeadlines& m_Deadlines;
    ktDeadlines::Slot m_Slot;
};
