/*
 * Carries out one SMTP dialogue over a ktSocket: ReadReply collects a reply's lines under one
 * deadline, and a pipelined group moves from m_Unsent into m_SentAhead in writes of at most
 * kMaxSentAhead commands (TakeAhead). Command takes the reply of a command that is next in
 * m_SentAhead instead of writing it again; any other command goes through Send, whose
 * LeaveSentAhead first reads and settles every awaited reply. m_Stage follows each write and read.
 */
#include "common/SmtpClientSession.h"

#include "common/ktDeadlines.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "common/ktSocketTimeoutScope.h"
#include "common/ktText.h"
#include "common/ktUtil.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>

namespace {

// Either CR or LF alone counts, so no bare line end can start a second command line.
bool HoldsLineBreak(std::string_view command)
{
    return command.find_first_of("\r\n") != std::string_view::npos;
}

std::string_view WithoutLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

const char* SmtpStageName(SmtpStage stage)
{
    switch (stage) {
    case SmtpStage::Greeting:
        return "greeting";
    case SmtpStage::Helo:
        return "HELO";
    case SmtpStage::Ehlo:
        return "EHLO";
    case SmtpStage::StartTls:
        return "STARTTLS";
    case SmtpStage::Auth:
        return "AUTH";
    case SmtpStage::MailFrom:
        return "MAIL FROM";
    case SmtpStage::RcptTo:
        return "RCPT TO";
    case SmtpStage::Rset:
        return "RSET";
    case SmtpStage::Data:
        return "DATA";
    case SmtpStage::EndOfData:
        return "end of data";
    case SmtpStage::Quit:
        return "QUIT";
    }
    return "?";
}

int SmtpReplyCode(std::string_view line)
{
    std::size_t digits = 0;
    // At most 9 digits are read, so the number (999999999 at most) always fits an int; "250-SIZE"
    // gives 250, and a line with no leading digit leaves code at 0.
    while (digits < line.size() && digits < 9 && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    int code = 0;
    std::from_chars(line.data(), line.data() + digits, code);
    return code;
}

SmtpReply SmtpClientSession::ReadReply(SmtpStage stage)
{
    m_Stage = stage;
    // All the lines of one reply within the time-out, however they are paced.
    // The limit's name is joined rather than formatted: every reply makes one.
    const ktDeadlineScope limit(m_Socket.m_Deadlines, ktDeadlines::Slot::Transfer, m_Socket.m_nTimeout,
                                std::string("the whole reply to ") + SmtpStageName(stage) + " (" +
                                    std::to_string(m_Socket.m_nTimeout) + " s)");
    std::vector<std::string> continued;
    // lines counts the line just read: a continuation line is refused once 1000 have come, so a
    // reply holds at most 999 continuation lines and its final line, kMaxReplyLines in all.
    for (int lines = 1;; ++lines) {
        const std::string received = m_Socket.ReadReply();
        const std::string_view line = WithoutLineEnd(received);
        // A line of 3 characters or fewer, or whose fourth is not "-", ends the reply: "250 OK"
        // ends it, "250-SIZE 100" continues it.
        if (line.size() <= 3 || line[3] != '-')
            return SmtpReply{std::string(line), SmtpReplyCode(line), std::move(continued)};
        if (lines >= kMaxReplyLines)
            throw ktException::FromTable(TextId::MailServerReplyTooLong, kMaxReplyLines);
        continued.emplace_back(line);
    }
}

SmtpReply SmtpClientSession::ReadEndOfData(int timeoutSeconds)
{
    m_Stage = SmtpStage::EndOfData;
    {
        // The silence limit of timeoutSeconds holds only while the text is being taken, and ends
        // with this block before the reply's own wait starts.
        const ktSocketTimeoutScope silence(m_Socket, timeoutSeconds);
        m_Socket.WaitUntilTaken();
    }
    // A time-out of 60 s still gives the reply 600 s (kEndOfDataReplyMinimum); 900 s stays 900 s.
    const ktSocketTimeoutScope wait(m_Socket, std::max(timeoutSeconds, kEndOfDataReplyMinimum));
    return ReadReply(SmtpStage::EndOfData);
}

void SmtpClientSession::Write(SmtpStage stage, std::string_view command)
{
    m_Stage = stage;
    if (HoldsLineBreak(command))
        throw ktException::FromTable(TextId::LineBreakInCommand, SmtpStageName(stage));
    std::string text(command);
    text += "\r\n";
    if (m_Socket.WriteLine(text) < 0)
        throw ktException::FromTable(TextId::ConnectionClosed);
}

void SmtpClientSession::Send(SmtpStage stage, std::string_view command)
{
    LeaveSentAhead(stage);
    Write(stage, command);
}

std::vector<SmtpCommand> SmtpClientSession::Sendable(const std::vector<SmtpCommand>& group)
{
    const auto broken = std::find_if(group.begin(), group.end(),
                                     [](const SmtpCommand& command) { return HoldsLineBreak(command.text); });
    return {group.begin(), broken};
}

bool SmtpClientSession::Awaits(const std::vector<SmtpCommand>& group) const
{
    // A group that starts with its MAIL FROM still awaited has had none of
    // its replies taken.
    if (group.empty() || group.front().stage != SmtpStage::MailFrom ||
        group.size() != m_SentAhead.size() + m_Unsent.size())
        return false;
    const auto unsent = group.begin() + static_cast<std::ptrdiff_t>(m_SentAhead.size());
    return std::equal(group.begin(), unsent, m_SentAhead.begin()) && std::equal(unsent, group.end(), m_Unsent.begin());
}

void SmtpClientSession::SendAhead(const std::vector<SmtpCommand>& group)
{
    std::vector<SmtpCommand> sendable = Sendable(group);
    // A group written already behind a mail's text by AheadText is left to be answered; writing it
    // again would double every command.
    if (Awaits(sendable))
        return;
    // The stage passed decides how the old group is left: a group starting with RSET needs no
    // extra RSET, and one starting with QUIT reads nothing.
    LeaveSentAhead(group.empty() ? m_Stage : group.front().stage);
    m_Unsent.assign(std::make_move_iterator(sendable.begin()), std::make_move_iterator(sendable.end()));
    WriteAhead();
}

std::string SmtpClientSession::AheadText(const std::vector<SmtpCommand>& group)
{
    // Inside a mail's text nothing else may be written: with replies still
    // awaited (not the case after a 354, which ends a group) nothing goes ahead.
    if (!m_SentAhead.empty() || !m_Unsent.empty())
        return {};
    std::vector<SmtpCommand> sendable = Sendable(group);
    m_Unsent.assign(std::make_move_iterator(sendable.begin()), std::make_move_iterator(sendable.end()));
    std::string text = TakeAhead();
    if (!text.empty())
        m_Socket.NoteLinesWritten(text);
    return text;
}

std::string SmtpClientSession::TakeAhead()
{
    std::string text;
    // Fills m_SentAhead only up to kMaxSentAhead: with 30 awaited and 250 unsent, 70 are taken; a
    // group of 250 goes out as 100, 100 and 50, each batch once the replies before it are taken.
    while (!m_Unsent.empty() && m_SentAhead.size() < kMaxSentAhead) {
        text += m_Unsent.front().text;
        text += "\r\n";
        m_SentAhead.push_back(std::move(m_Unsent.front()));
        m_Unsent.pop_front();
    }
    if (!text.empty())
        m_Stage = m_SentAhead.back().stage;
    return text;
}

void SmtpClientSession::WriteAhead()
{
    const std::string text = TakeAhead();
    if (!text.empty() && m_Socket.WriteLine(text) < 0)
        throw ktException::FromTable(TextId::ConnectionClosed);
}

void SmtpClientSession::LeaveSentAhead(SmtpStage next)
{
    // The unwritten rest of the old group is dropped at once: the caller's next command replaces
    // it.
    m_Unsent.clear();
    if (next == SmtpStage::Quit) {
        m_SentAhead.clear();
        return;
    }
    bool holdsTransaction = false;
    while (!m_SentAhead.empty()) {
        const SmtpStage stage = m_SentAhead.front().stage;
        m_SentAhead.pop_front();
        const SmtpReply reply = ReadReply(stage);
        // A 354 means the server now takes text: after an accepted MAIL FROM or RCPT TO earlier in
        // the group the session fails rather than end the text; otherwise "." alone ends an empty
        // text and its reply is dropped.
        if (stage == SmtpStage::Data && reply.code == 354) {
            if (holdsTransaction)
                throw ktException(QuotedReply(TextId::TextForLeftTransaction, reply.line));
            Write(SmtpStage::EndOfData, ".");
            ReadReply(SmtpStage::EndOfData);
        } else if ((stage == SmtpStage::MailFrom || stage == SmtpStage::RcptTo) && IsPositive(reply.code)) {
            holdsTransaction = true;
        }
    }
    if (holdsTransaction && next != SmtpStage::Rset) {
        Write(SmtpStage::Rset, "RSET");
        ReadReply(SmtpStage::Rset);
    }
}

void SmtpClientSession::DropUnasked()
{
    if (m_SentAhead.empty())
        m_Socket.Drain();
}

void SmtpClientSession::CheckNothingBeforeData()
{
    if (m_Socket.HasLine())
        throw ktException(QuotedReply(TextId::ReplyBeforeData, m_Socket.ReadLine()));
}

SmtpReply SmtpClientSession::Command(SmtpStage stage, std::string_view command)
{
    // When every written command of the group is answered and this command is the next unwritten
    // one, the group's next batch is written before its reply is taken.
    if (m_SentAhead.empty() && !m_Unsent.empty() && m_Unsent.front().text == command)
        WriteAhead();
    if (!m_SentAhead.empty() && m_SentAhead.front().text == command) {
        m_SentAhead.pop_front();
        return ReadReply(stage);
    }
    // Any other command reaches Send, which first settles the awaited replies of the group.
    Send(stage, command);
    return ReadReply(stage);
}

std::string_view EnhancedStatusCode(std::string_view line)
{
    // "NNN" and a blank or "-", then class "." subject "." detail, the class
    // the reply code's first digit and the others of 1 to 3 digits each.
    constexpr std::size_t kCodeStart = 4;
    constexpr std::size_t kMaxDigits = 3;
    // Reading "554 5.3.4 Message too big": line[3] is a blank and line[4], "5", equals line[0], so
    // parsing starts at index 5.
    if (line.size() <= kCodeStart || (line[3] != ' ' && line[3] != '-') || line[kCodeStart] != line[0])
        return {};
    std::size_t at = kCodeStart + 1;
    for (int part = 0; part < 2; ++part) {
        if (at >= line.size() || line[at] != '.')
            return {};
        const std::size_t first = ++at;
        while (at < line.size() && at - first < kMaxDigits && line[at] >= '0' && line[at] <= '9')
            ++at;
        if (at == first)
            return {};
    }
    // The code must end the line or be followed by a blank, so "5.3.4x" and "5.1.1234" give "" (in
    // the latter the fourth digit is left after three are read).
    if (at < line.size() && line[at] != ' ')
        return {};
    const char kind = line[kCodeStart];
    if (kind != '2' && kind != '4' && kind != '5')
        return {};
    return line.substr(kCodeStart, at - kCodeStart);
}

std::string QuotedReply(TextId id, const std::string& reply)
{
    return FormatResourceString(id, StripControlChars(reply).c_str());
}

bool OffersExtension(const SmtpReply& ehlo, std::string_view keyword)
{
    const auto names = [keyword](std::string_view line) {
        if (line.size() < 4)
            return false;
        // Skips the code and its separator ("250-" or "250 "), then compares the first word, so
        // "250 SIZE 10240000" names SIZE.
        const std::string_view text = TrimWhiteSpace(line.substr(4));
        return EqualsNoCase(text.substr(0, text.find(' ')), keyword);
    };
    // The first line names the server; a reply of one line offers nothing.
    if (ehlo.continued.empty())
        return false;
    // continued[0] is the first line, naming the server, and is passed over; the last line, kept
    // in ehlo.line, may itself name an extension.
    return std::any_of(ehlo.continued.begin() + 1, ehlo.continued.end(), names) || names(ehlo.line);
}
