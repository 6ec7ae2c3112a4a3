#include "common/SmtpClientSession.h"

#include "common/ktDeadlines.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "common/ktUtil.h"

#include <charconv>

namespace {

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
    const ktDeadlineScope limit(
        m_Socket.m_Deadlines, ktDeadlines::Slot::Transfer, m_Socket.m_nTimeout,
        FormatString("the whole reply to %s (%d s)", SmtpStageName(stage), m_Socket.m_nTimeout));
    std::vector<std::string> continued;
    for (int lines = 1;; ++lines) {
        const std::string received = m_Socket.ReadReply();
        const std::string_view line = WithoutLineEnd(received);
        if (line.size() <= 3 || line[3] != '-')
            return SmtpReply{std::string(line), SmtpReplyCode(line), std::move(continued)};
        if (lines >= kMaxReplyLines)
            throw ktException::FromTable(TextId::MailServerReplyTooLong, kMaxReplyLines);
        continued.emplace_back(line);
    }
}

void SmtpClientSession::Send(SmtpStage stage, std::string_view command)
{
    m_Stage = stage;
    if (command.find_first_of("\r\n") != std::string_view::npos)
        throw ktException::FromTable(TextId::LineBreakInCommand, SmtpStageName(stage));
    std::string text(command);
    text += "\r\n";
    if (m_Socket.WriteLine(text) < 0)
        throw ktException::FromTable(TextId::ConnectionClosed);
}

void SmtpClientSession::CheckNothingBeforeData()
{
    if (m_Socket.HasLine())
        throw ktException(QuotedReply(TextId::ReplyBeforeData, m_Socket.ReadLine()));
}

SmtpReply SmtpClientSession::Command(SmtpStage stage, std::string_view command)
{
    Send(stage, command);
    return ReadReply(stage);
}

std::string QuotedReply(TextId id, const std::string& reply)
{
    return FormatResourceString(id, StripControlChars(reply).c_str());
}
