/*
 * Shared helpers of the POP3 and IMAP dialogues. They time command exchanges to size the
 * pipelining windows, batch commands into one write, and reject login text that holds line breaks.
 * They also turn socket read conditions into exceptions, deduplicate and cap a listing's message
 * numbers, apply the short-mail size rule and parse leading numbers with clamping.
 */
#include "ZelmorSrv/cycle/MailboxDialogue.h"

#include "common/ktAbstractSocket.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "platform/eventloop/EventLoop.h"

#include <algorithm>
#include <charconv>
#include <limits>

platform::Millis MailboxDialogue::ExchangeStart()
{
    return platform::EventLoop::ForThisThread().GetClock().Now();
}

void MailboxDialogue::Answered(platform::Millis start)
{
    const platform::Millis took = std::max<platform::Millis>(ExchangeStart() - start, 0);
    // The first answer sets the round trip; later ones can only lower it, so one slow exchange
    // never widens the window.
    m_RoundTrip = std::min(m_RoundTrip.value_or(took), took);
}

std::size_t MailboxDialogue::LinkWindow(std::size_t base) const
{
    // E.g. 40 ms gives growth 2 and a window of base*3; 100 ms gives growth 6, capped to base*4.
    const auto growth = static_cast<std::size_t>(RoundTrip() / kMillisPerGrowth);
    return base * std::min(1 + growth, kMostGrowth);
}

void PendingCommands::Flush(ktAbstractSocket& socket)
{
    if (m_Text.empty())
        return;
    // Emptied before the write, so a throwing WriteLine leaves no commands behind to be sent
    // twice.
    const std::string text = std::move(m_Text);
    m_Text.clear();
    socket.WriteLine(text);
}

void CheckLoginText(std::string_view user, std::string_view password)
{
    // The explicit length keeps the NUL in the set; built from the literal alone, the view would
    // stop before it.
    constexpr std::string_view kLineBreaks("\r\n\0", 3);
    if (user.find_first_of(kLineBreaks) != std::string_view::npos ||
        password.find_first_of(kLineBreaks) != std::string_view::npos)
        throw ktException("The user name or password of the account holds a line break; nothing was sent.");
}

void ReadMessageLine(ktAbstractSocket& socket, std::string& line)
{
    try {
        socket.ReadLine(line);
    } catch (const ktLineTooLong& e) {
        throw LineDropped(e.GetText(), e.Bytes());
    }
    if (socket.m_bReadCutOff)
        throw ktException::FromTable(TextId::TimeoutMessage);
    if (line.empty()) // the connection closed with nothing more to read
        throw ktException::FromTable(TextId::ConnectionClosed);
}

std::string ReadMessageLine(ktAbstractSocket& socket)
{
    std::string line;
    ReadMessageLine(socket, line);
    return line;
}

std::uint64_t PassOverLine(ktAbstractSocket& socket, std::string& line)
{
    try {
        ReadMessageLine(socket, line);
    } catch (const LineDropped& dropped) {
        line.clear();
        return dropped.Bytes();
    }
    return line.size();
}

bool ListedNumbers::Take(int number)
{
    // A duplicate is neither counted nor taken; a new number past the limit is counted in Named
    // but sets Cut.
    if (m_Taken.contains(number))
        return false;
    ++m_nNamed;
    if (m_Taken.size() >= m_nLimit) {
        m_bCut = true;
        return false;
    }
    m_Taken.insert(number);
    return true;
}

bool FellShort(long long listed, long long read, long long lines)
{
    constexpr long long kSlackBytes = 64;
    // E.g. listed 10000, read 4000 over 100 lines: 4164 < 5000, so it fell short.
    return read + lines + kSlackBytes < listed / 2;
}

int LeadingNumber(std::string_view text)
{
    text = TrimLeadingWhiteSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    long long value = 0;
    // With no digits, from_chars fails and value stays 0; a leading minus with an out-of-range
    // value clamps to the int minimum.
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    if (error == std::errc::result_out_of_range || value > std::numeric_limits<int>::max())
        return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return static_cast<int>(negative ? -value : value);
}
