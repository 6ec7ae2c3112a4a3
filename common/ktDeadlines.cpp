#include "common/ktDeadlines.h"

#include "common/ktFormat.h"
#include "platform/eventloop/EventLoop.h"

void ktProgressFloor::Start(platform::Millis now, platform::Millis timeoutMs, std::uint64_t received)
{
    m_nSpanMs = timeoutMs + kWindowMs;
    m_nSpanEnd = now + m_nSpanMs;
    m_nSpanStartBytes = received;
}

bool ktProgressFloor::Holds(platform::Millis now, std::uint64_t received)
{
    if (now < m_nSpanEnd)
        return true;
    if (received - m_nSpanStartBytes < kFloorBytes)
        return false;
    m_nSpanEnd = now + m_nSpanMs;
    m_nSpanStartBytes = received;
    return true;
}

void ktDeadlines::Set(Slot slot, platform::Millis at, std::string what)
{
    m_Entries[static_cast<std::size_t>(slot)] = Entry{at, std::move(what), std::nullopt};
}

void ktDeadlines::SetProgressFloor(Slot slot, platform::Millis now, platform::Millis timeoutMs, std::string what)
{
    ktProgressFloor floor;
    floor.Start(now, timeoutMs, m_nReceived);
    m_Entries[static_cast<std::size_t>(slot)] = Entry{floor.SpanEnd(), std::move(what), floor};
}

void ktDeadlines::Clear(Slot slot)
{
    m_Entries[static_cast<std::size_t>(slot)] = Entry{};
}

const ktDeadlines::Entry& ktDeadlines::EarliestEntry() const
{
    return m_Entries[0].at <= m_Entries[1].at ? m_Entries[0] : m_Entries[1];
}

platform::Millis ktDeadlines::Earliest() const
{
    return EarliestEntry().at;
}

bool ktDeadlines::RunOut(platform::Millis now)
{
    for (Entry& entry : m_Entries)
        if (entry.floor && entry.floor->Holds(now, m_nReceived))
            entry.at = entry.floor->SpanEnd();
    return now >= Earliest();
}

std::string ktDeadlines::ExpiredText() const
{
    const Entry& entry = EarliestEntry();
    if (!entry.floor)
        return FormatResourceString(TextId::TimeLimit, entry.what.c_str());
    return FormatResourceString(TextId::TooSlow, entry.what.c_str(), static_cast<int>(ktProgressFloor::kFloorBytes),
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
