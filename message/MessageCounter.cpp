/*
 * Gives out message file names from a per-day counter kept in a MessageCounterStore. Next gets
 * today's date and calls Advance, which reserves a block through Reserve when needed. Reserve runs
 * Step inside one store exchange, or on no values when the exchange never called back. Step keeps
 * whichever of the stored and in-memory positions is further on and records the end of a new
 * block.
 */
#include "message/MessageCounter.h"

#include "common/ktFileUtil.h"
#include "common/ktFormat.h"

#include <array>
#include <cassert>
#include <charconv>

namespace {

constexpr const char* kFileExtension = ".msg";
// A rewrite moves the message file aside under this suffix.
constexpr const char* kOldSuffix = ".old";

// A decimal number, or 0 when the text is none or lies outside [min, max].
int ParseNumber(const std::string& text, int min, int max)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Example: "12x" leaves ptr short of the end, and "42" with max 12 is out of range; both, and
    // an empty text, give 0.
    if (ec != std::errc() || ptr != end || value < min || value > max)
        return 0;
    return value;
}

// Appends `value` (not negative) in decimal with at least `width` digits, zeros in front.
void AppendDigits(std::string& out, int value, std::size_t width)
{
    assert(value >= 0);
    std::array<char, 16> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const auto length = static_cast<std::size_t>(end - digits.data());
    // Example: value 7 with width 8 appends "0000000" and then "7"; a value longer than the width
    // is written whole.
    if (length < width)
        out.append(width - length, '0');
    out.append(digits.data(), length);
}

} // namespace

bool MemoryMessageCounterStore::Exchange(const std::function<void(MessageCounterValues&)>& change)
{
    change(m_Values);
    return true;
}

MessageCounter::MessageCounter(MessageCounterStore& store, const std::string& folder)
    : m_pStore(&store), m_Now([] { return std::time(nullptr); }), m_Folder(folder)
{
}

void MessageCounter::SetStore(MessageCounterStore& store)
{
    m_pStore = &store;
    m_bLoaded = false;
}

void MessageCounter::SetNow(std::function<std::time_t()> now)
{
    m_Now = std::move(now);
}

MessageCounter::Date MessageCounter::Today() const
{
    const std::time_t now = m_Now();
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string MessageCounter::Stem() const
{
    // Made once or twice per new message: digits written directly, not through a format.
    std::string stem;
    AppendDigits(stem, m_StoredDay.year, 4);
    AppendDigits(stem, m_StoredDay.month, 2);
    AppendDigits(stem, m_StoredDay.day, 2);
    AppendDigits(stem, m_nCounter, 8);
    return stem;
}

std::string MessageCounter::NextFileName()
{
    return Next(true) + kFileExtension;
}

std::string MessageCounter::NextStem()
{
    return Next(false);
}

bool MessageCounter::NameTaken(const std::string& stem) const
{
    const std::string name = m_Folder + stem + kFileExtension;
    return FileExists(name) || FileExists(name + kOldSuffix);
}

std::string MessageCounter::Next(bool startNewDay)
{
    const Date today = Today();
    Advance(startNewDay, today);
    std::string stem = Stem();
    // Stops after kMaxSkippedNames passes or at kMaxCounter, and then returns the last stem as it
    // is.
    for (int skipped = 0; skipped < kMaxSkippedNames && m_nCounter < kMaxCounter && NameTaken(stem); ++skipped) {
        Advance(false, today);
        stem = Stem();
    }
    return stem;
}

void MessageCounter::Advance(bool startNewDay, const Date& today)
{
    // Reserves before the first number, when NextFileName finds a new local date, or once the
    // counter has reached the block's end.
    if (!m_bLoaded || (startNewDay && m_StoredDay != today) || m_nCounter >= m_nReservedEnd)
        Reserve(startNewDay, today);
    ++m_nCounter;
}

void MessageCounter::Reserve(bool startNewDay, const Date& today)
{
    bool stepped = false;
    // The change may not run when the exchange fails; Step then runs on no values, so the counter
    // still moves on in memory.
    const bool stored = m_pStore->Exchange([&](MessageCounterValues& values) {
        Step(&values, startNewDay, today);
        stepped = true;
    });
    if (!stepped)
        Step(nullptr, startNewDay, today);
    (void)stored; // a failed write is not reported: the counter goes on in memory
}

void MessageCounter::Step(MessageCounterValues* stored, bool startNewDay, const Date& today)
{
    const MessageCounterValues none;
    const MessageCounterValues& read = stored ? *stored : none;
    // Values are read at the first reservation and whenever the store supplied them; after a
    // failed exchange a loaded counter keeps its own state.
    if (!m_bLoaded || stored) {
        Date day{ParseNumber(read.Year, 0, kLastYear), ParseNumber(read.Month, 0, 12), ParseNumber(read.Day, 0, 31)};
        // A year below kFirstYear, such as a damaged one read as 0, resets the whole day to
        // January 1 of kFirstYear.
        if (day.year < kFirstYear)
            day = {kFirstYear, 1, 1};
        if (day.month < 1)
            day.month = 1;
        if (day.day < 1)
            day.day = 1;
        // The stored number is the end of the last block that any process reserved.
        const int counter = ParseNumber(read.Global_Message_Num, 0, kMaxCounter);
        if (!m_bLoaded) {
            m_StoredDay = day;
            m_nCounter = counter;
            // A stored day other than today starts at 0, even without startNewDay.
            if (m_StoredDay != today) {
                m_StoredDay = today;
                m_nCounter = 0;
            }
            m_bLoaded = true;
        } else if (day > m_StoredDay || (day == m_StoredDay && counter > m_nCounter)) {
            // Another process has gone further: continue after its block.
            m_StoredDay = day;
            m_nCounter = counter;
        }
    }
    if (startNewDay && m_StoredDay != today) {
        m_StoredDay = today;
        m_nCounter = 0;
    }
    // Example: counter 1234 gives block end 2234; the store records 2234, so this process hands
    // out 1235 to 2234 and another process continues from 2235.
    m_nReservedEnd = m_nCounter + kNamesPerReservation;
    if (stored) {
        stored->Global_Message_Num = FormatString("%d", m_nReservedEnd);
        stored->Day = FormatString("%d", m_StoredDay.day);
        stored->Month = FormatString("%d", m_StoredDay.month);
        stored->Year = FormatString("%d", m_StoredDay.year);
    }
}
