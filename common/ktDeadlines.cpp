#include "common/ktDeadlines.h"

#include "common/ktFormat.h"
#include "platform/eventloop/EventLoop.h"

void ktDeadlines::Set(Slot slot, platform::Millis at, std::string what)
{
    m_Entries[static_cast<std::size_t>(slot)] = Entry{at, std::move(what)};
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

std::string ktDeadlines::ExpiredText() const
{
    return FormatResourceString(TextId::TimeLimit, EarliestEntry().what.c_str());
}

ktDeadlineScope::ktDeadlineScope(ktDeadlines& deadlines, ktDeadlines::Slot slot, platform::Millis seconds,
                                 std::string what)
    : m_Deadlines(deadlines), m_Slot(slot)
{
    const platform::Millis now = platform::EventLoop::ForThisThread().GetClock().Now();
    m_Deadlines.Set(slot, now + seconds * 1000, std::move(what));
}
