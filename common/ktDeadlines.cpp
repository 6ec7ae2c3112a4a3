/*
 * Keeps the two limits of a line socket's waits, each a fixed point or a progress floor;
 * ktDeadlineScope sets one for its scope and clears it after. The socket counts bytes with
 * NoteReceived and NoteSent, calls RunOut on each wait, and once that is true takes ExpiredText,
 * which describes the earliest entry.
 */
#include "common/ktDeadlines.h"

#include "common/ktFormat.h"
#include "platform/eventloop/EventLoop.h"

void ktProgressFloor::Start(platform::Millis now, platform::Millis timeoutMs, std::uint64_t moved)
{
    // At a 60-s time-out each span lasts 120000 ms.
    m_nSpanMs = timeoutMs + kWindowMs;
    m_nSpanEnd = now + m_nSpanMs;
    m_nSpanStartBytes = moved;
}

bool ktProgressFloor::Holds(platform::Millis now, std::uint64_t moved)
{
    if (now < m_nSpanEnd)
        return true;
    // Counts only the bytes moved since this span began: 300 of them at a span's end fail the
    // floor.
    if (moved - m_nSpanStartBytes < kFloorBytes)
        return false;
    // The next span starts at `now`, not at the old end, so a late check never shortens it.
    m_nSpanEnd = now + m_nSpanMs;
    m_nSpanStartBytes = moved;
    return true;
}

void ktDeadlines::Set(Slot slot, platform::Millis at, std::string what)
{
    m_Entries[static_cast<std::size_t>(slot)] = Entry{at, std::move(what), std::nullopt};
}

void ktDeadlines::SetProgressFloor(Slot slot, platform::Millis now, platform::Millis timeoutMs, std::string what,
                                   Flow flow)
{
    ktProgressFloor floor;
    floor.Start(now, timeoutMs, Moved(flow));
    m_Entries[static_cast<std::size_t>(slot)] = Entry{floor.SpanEnd(), std::move(what), floor, flow};
}

void ktDeadlines::Clear(Slot slot)
{
    m_Entries[static_cast<std::size_t>(slot)] = Entry{};
}

const ktDeadlines::Entry& ktDeadlines::EarliestEntry() const
{
    // On a tie the Connection slot is reported; a cleared slot sits at kNever.
    return m_Entries[0].at <= m_Entries[1].at ? m_Entries[0] : m_Entries[1];
}

platform::Millis ktDeadlines::Earliest() const
{
    return EarliestEntry().at;
}

bool ktDeadlines::RunOut(platform::Millis now)
{
    // A floor that held moves its entry's `at` to the new span end first, so only a failed floor
    // leaves an `at` already passed.
    for (Entry& entry : m_Entries)
        if (entry.floor && entry.floor->Holds(now, Moved(entry.flow)))
            entry.at = entry.floor->SpanEnd();
    return now >= Earliest();
}

std::string ktDeadlines::ExpiredText() const
{
    const Entry& entry = EarliestEntry();
    if (!entry.floor)
        return FormatResourceString(TextId::TimeLimit, entry.what.c_str());
    return FormatResourceString(entry.flow == Flow::Sent ? TextId::TookTooSlowly : TextId::TooSlow, entry.what.c_str(),
                                static_cast<int>(ktProgressFloor::kFloorBytes),
                                static_cast<int>(entry.floor->SpanMs() / 1000));
}

ktDeadlineScope::ktDeadlineScope(ktDeadlines& deadlines, ktDeadlines::Slot slot, platform::Millis seconds,
                                 std::string what, Kind kind)
    : m_Deadlines(deadlines), m_Slot(slot)
{
    const platform::Millis now = platform::EventLoop::ForThisThread().GetClock().Now();
    if (kind == Kind::ProgressFloor)
        m_Deadlines.SetProgressFloor(slot, now, seconds * 1000, std::move(what));
    else
        m_Deadlines.Set(slot, now + seconds * 1000, std::move(what));
}
