#include "ZelmorSrv/cycle/Pop3Dialogue.h"

#include "ZelmorSrv/cycle/MailKeys.h"
#include "common/ktAbstractSocket.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktUtil.h"

#include <unordered_map>

namespace {

constexpr std::string_view kEndLine = ".\r\n";

bool IsPositive(std::string_view reply)
{
    return ToUpperAscii(reply.substr(0, 3)) == "+OK";
}

[[noreturn]] void Refused(TextId id, const std::string& reply)
{
    throw ktException::FromTable(id, StripControlChars(reply).c_str());
}

// The server refuses the command for good: a negative answer that does not
// say the refusal is temporary (RFC 3206's SYS/TEMP, RFC 2449's IN-USE).
bool IsRefusal(std::string_view reply)
{
    const std::string head = ToUpperAscii(reply.substr(0, 16));
    return head.starts_with("-ERR") && head.find("[SYS/TEMP]") == std::string::npos &&
           head.find("[IN-USE]") == std::string::npos;
}

// A refused USER or PASS: with its response code (RFC 2449) the server may
// say that the login is too early or the mailbox busy, rather than wrong.
[[noreturn]] void LoginRefused(TextId id, const std::string& reply)
{
    const std::string upper = ToUpperAscii(reply);
    if (upper.find("[LOGIN-DELAY]") != std::string::npos)
        id = TextId::LoginDelay;
    else if (upper.find("[IN-USE]") != std::string::npos)
        id = TextId::MailboxInUse;
    Refused(id, reply);
}

bool IsEndLine(std::string_view line)
{
    return line.substr(0, 3) == kEndLine;
}

// A line that answers a command (or keeps the connection alive before one),
// as opposed to the text of a mail.
bool IsReplyLine(std::string_view line)
{
    const std::string head = ToUpperAscii(TrimLeadingWhiteSpace(line).substr(0, 4));
    return head.starts_with("+OK") || head == "-ERR" || line.find("X-Keepalive: NOOP") != std::string_view::npos;
}

// A server that does not end a mail with CR LF before its final dot sends
// the mail's last line with the dot and CR LF behind it. It lists the mail's
// size without them, or with the CR LF it left out: after that line, `read`
// is at most three bytes past the listed size.
constexpr long long kUnendedBytes = 3;

bool EndsAtListedSize(long long listed, long long read)
{
    return listed <= read && read <= listed + kUnendedBytes;
}

// The text of a mail the server sent whole, against its listed size: the
// mails of a server that counts exactly.
bool ExactlyListed(long long listed, long long read)
{
    return read >= listed - kUnendedBytes && read <= listed + kUnendedBytes;
}

} // namespace

Pop3Dialogue::Pop3Dialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user, LogSink log,
                           Pause pause)
    : m_Socket(socket), m_Server(server), m_UidPrefix(server + "!" + user + "!"), m_Log(std::move(log)),
      m_Pause(std::move(pause))
{
}

void Pop3Dialogue::Login(const std::string& greeting, const std::string& user, const std::string& password)
{
    CheckLoginText(user, password);
    if (!IsPositive(greeting))
        throw ktException(
            FormatResourceString(TextId::MailboxUnreachable, m_Server.c_str(), StripControlChars(greeting).c_str()));
    ReadCapabilities();
    std::string reply = Command("USER " + OemToAnsiText(user) + "\r\n");
    if (!IsPositive(reply))
        LoginRefused(TextId::UserRefused, reply);
    reply = Command("PASS " + password + "\r\n");
    if (!IsPositive(reply))
        LoginRefused(TextId::PasswordRefused, reply);
}

void Pop3Dialogue::ReadCapabilities()
{
    m_bPipelining = false;
    if (!IsPositive(Command("CAPA\r\n")))
        return; // a server before RFC 2449: one command at a time
    bool utf8 = false;
    ReadListing([&](const std::string& line) {
        const std::string_view capability = TrimWhiteSpace(line);
        const std::string name = ToUpperAscii(capability.substr(0, capability.find(' ')));
        m_bPipelining = m_bPipelining || name == "PIPELINING";
        utf8 = utf8 || name == "UTF8";
    });
    // A server that offers UTF-8 mode (RFC 6856) may give a client that does
    // not ask for it a notice in place of a mail with 8-bit headers. The mode
    // is asked for before the login, the only time the standard allows; a
    // refusal leaves the dialogue as it was.
    if (utf8)
        Command("UTF8\r\n");
}

void Pop3Dialogue::Send(const std::string& command)
{
    if (m_nInFlight == 0) {
        if (m_Step == Step::InMessage)
            FinishInterruptedMessage();
        SettleProbe();
        m_Ahead.clear(); // a leftover, as the lines drained
        m_Socket.Drain();
    }
    m_Unsent.Add(command);
    ++m_nInFlight;
}

std::string Pop3Dialogue::TakeReply()
{
    m_Unsent.Flush(m_Socket);
    if (m_Step == Step::InMessage)
        FinishInterruptedMessage();
    SettleProbe();
    --m_nInFlight;
    return NextReply();
}

void Pop3Dialogue::NextReceived(std::string& line)
{
    if (m_Ahead.empty())
        return ReadMessageLine(m_Socket, line);
    line = std::move(m_Ahead);
    m_Ahead.clear();
}

std::string Pop3Dialogue::NextReply()
{
    while (!m_Ahead.empty()) {
        std::string line = std::exchange(m_Ahead, {});
        if (const std::string_view text = TrimLeadingWhiteSpace(line); text.size() >= 3)
            return std::string(text);
    }
    return m_Socket.ReadReply();
}

bool Pop3Dialogue::LookAhead(std::string& line, bool probe)
{
    if (m_Ahead.empty()) {
        if (m_nInFlight == 0 && !m_bProbeSent && !m_Socket.HasLine()) {
            if (!probe)
                return false;
            SendProbe();
        }
        ReadMessageLine(m_Socket, m_Ahead);
    }
    line = m_Ahead;
    return true;
}

void Pop3Dialogue::SendProbe()
{
    m_Unsent.Add("NOOP\r\n");
    m_Unsent.Flush(m_Socket);
    m_bProbeSent = true;
}

void Pop3Dialogue::SettleProbe()
{
    if (!m_bProbeSent)
        return;
    m_bProbeSent = false;
    NextReply();
}

void Pop3Dialogue::MailFailed(TextId textId, bool keepText) const
{
    throw MailFault(FormatResourceString(textId, m_nNumber, static_cast<int>(m_nListed), m_nRead), keepText);
}

std::string Pop3Dialogue::Command(const std::string& command)
{
    const platform::Millis start = ExchangeStart();
    Send(command);
    std::string reply = TakeReply();
    Answered(start);
    return reply;
}

template <typename Take> void Pop3Dialogue::ReadListing(Take take)
{
    for (std::string line = NextReply(); !IsEndLine(line); line = NextReply())
        take(line);
}

bool Pop3Dialogue::ReadUidList(std::vector<cPOP_Message>& list)
{
    if (m_bUidlRefused)
        return false;
    m_Socket.Drain();
    std::string reply = Command("UIDL\r\n");
    for (int sent = 1; !IsPositive(reply); ++sent) {
        m_bUidlRefused = IsRefusal(reply);
        if (m_bUidlRefused)
            return false; // asking again would only cost the pauses
        m_Pause(kRetryPauseMs);
        m_Socket.Drain();
        if (sent == kUidlSends)
            return false;
        reply = Command("UIDL\r\n");
    }
    ListedNumbers numbers(ListingLimit());
    ReadListing([&](const std::string& line) {
        cPOP_Message entry;
        entry.m_nNumber = LeadingNumber(line);
        if (!numbers.Take(entry.m_nNumber))
            return;
        if (const std::size_t blank = line.find(' '); blank != std::string::npos)
            entry.m_Key = MailKeys::UidKey(m_UidPrefix, std::string_view(line).substr(blank));
        list.push_back(std::move(entry));
    });
    m_bListingCut = numbers.Cut();
    NoteMailboxCount(numbers.Named());
    return true;
}

bool Pop3Dialogue::ReadMessageList(std::vector<cPOP_Message>& list, bool crossCheck)
{
    if (!IsPositive(Command("LIST\r\n")))
        return false;
    bool unknownNumber = false;
    ListedNumbers numbers(ListingLimit());
    // The UIDL entries by message number (UIDL lists each number once), so
    // that the cross-check of a large mailbox takes one look-up per line.
    std::unordered_map<int, cPOP_Message*> byNumber;
    if (crossCheck) {
        byNumber.reserve(list.size());
        for (cPOP_Message& entry : list)
            byNumber.emplace(entry.m_nNumber, &entry);
    }
    ReadListing([&](const std::string& line) {
        if (unknownNumber)
            return; // the rest of the listing is read and dropped
        const std::string_view text = TrimLeadingWhiteSpace(line);
        const int number = LeadingNumber(text);
        int size = 1;
        if (const std::size_t blank = text.find(' '); blank != std::string_view::npos) {
            const std::string_view sizeText = TrimWhiteSpace(text.substr(blank));
            if (sizeText.empty() || (sizeText[0] >= '0' && sizeText[0] <= '9'))
                size = LeadingNumber(sizeText);
        }
        if (!crossCheck) {
            if (!numbers.Take(number))
                return;
            cPOP_Message entry;
            entry.m_nNumber = number;
            entry.m_nSize = size;
            entry.m_bListed = true;
            list.push_back(std::move(entry));
            return;
        }
        const auto found = byNumber.find(number);
        if (found == byNumber.end() && m_bListingCut)
            return; // past the UIDL entries taken
        if (found == byNumber.end()) {
            m_Log(FormatResourceString(TextId::NoMessages) +
                  FormatString(" Message %d from LIST command wasn't not found in UIDL command", number));
            unknownNumber = true;
            return;
        }
        found->second->m_nSize = size;
        found->second->m_bListed = true;
    });
    if (unknownNumber)
        return false;
    if (!crossCheck)
        NoteMailboxCount(numbers.Named());
    for (const cPOP_Message& entry : list) {
        if (!entry.m_bListed) {
            m_Log(FormatResourceString(TextId::NoMessages) +
                  FormatString(" Message %d from UIDL command wasn't not found in LIST command", entry.m_nNumber));
            return false;
        }
    }
    return true;
}

void Pop3Dialogue::List(std::vector<cPOP_Message>& list)
{
    const auto retryNote = [&](int attempt) {
        if (attempt > 0)
            m_Log(FormatResourceString(TextId::NoMessages) + FormatString(" # %d.", attempt));
    };
    m_bUidKeys = false;
    for (int attempt = 0; attempt < kListAttempts && !m_bUidKeys && !m_bUidlRefused; ++attempt) {
        retryNote(attempt);
        list.clear();
        m_bUidKeys = ReadUidList(list);
    }
    // The UIDL listing that showed the server's support serves the first
    // cross-check with LIST; a repeated attempt asks for both again.
    bool haveUids = m_bUidKeys;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        retryNote(attempt);
        if (!haveUids)
            list.clear();
        const bool listed =
            m_bUidKeys ? (haveUids || ReadUidList(list)) && ReadMessageList(list, true) : ReadMessageList(list, false);
        haveUids = false;
        if (listed)
            return;
    }
    list.clear();
    throw ktException("Error when using UIDL or LIST command");
}

void Pop3Dialogue::SendRetrieval(const cPOP_Message& entry)
{
    Send(FormatString("RETR %d\r\n", entry.m_nNumber));
    m_SentSizes.push_back(entry.m_nSize);
}

void Pop3Dialogue::StartRetrieval(const cPOP_Message& entry)
{
    if (m_nTakenAnswers > 0) {
        --m_nTakenAnswers; // its answer came inside the mail before
        throw MailFault(FormatResourceString(TextId::AnswerInMailBefore, entry.m_nNumber), false, true);
    }
    m_SentSizes.pop_front();
    // Text before the reply is left over from a badly framed mail before.
    std::string reply = TakeReply();
    while (!IsReplyLine(reply) || reply.find("X-Keepalive: NOOP") != std::string::npos)
        reply = NextReply();
    if (!IsPositive(reply))
        throw MailFault(FormatResourceString(TextId::RetrRefused, StripControlChars(reply).c_str()), false);
    m_Step = Step::InMessage;
    m_nNumber = entry.m_nNumber;
    m_nListed = entry.m_nSize;
    m_nRead = 0;
    m_nLines = 0;
    m_Unended.reset();
}

bool Pop3Dialogue::NextLine(std::string& line)
{
    try {
        NextReceived(line);
    } catch (const ktConnectionEnded&) {
        throw;
    } catch (const ktException& e) {
        if (e.GetTextId() == TextId::TimeoutMessage && AnsweredProbeOnly()) {
            m_bProbeSent = false; // the line after the mail's last was its answer
            m_Step = Step::Commands;
            MailFailed(TextId::NotEnded, true);
        }
        throw;
    }
    if (line == kEndLine)
        return EndOfText();
    const bool stuffed = line[0] == '.';
    m_nRead += static_cast<long long>(line.size()) - (stuffed ? 1 : 0);
    ++m_nLines;
    FollowUnended(line);
    if (stuffed)
        line.erase(0, 1); // the transparency dot of the standard
    return true;
}

void Pop3Dialogue::FollowUnended(const std::string& line)
{
    if (!m_Unended) {
        if (!line.ends_with(".\r\n") || !EndsAtListedSize(m_nListed, m_nRead))
            return;
        m_Unended = Unended{m_nRead, m_nLines};
        // With no answer due, a server that did not end the mail would send
        // nothing more: give it one to send.
        if (m_nInFlight == 0 && !m_bProbeSent && !m_Socket.HasLine())
            SendProbe();
        return;
    }
    if (m_Unended->answerBytes == 0 && m_nLines == m_Unended->lines + 1) {
        if (IsPositive(line))
            m_Unended->answerBytes = static_cast<long long>(line.size());
        else
            m_Unended.reset(); // text goes on after the dot: no answer followed
    }
}

bool Pop3Dialogue::TookNextAnswer() const
{
    if (!m_Unended || m_Unended->answerBytes == 0 || m_SentSizes.empty())
        return false;
    return ExactlyListed(m_SentSizes.front(), m_nRead - m_Unended->read - m_Unended->answerBytes);
}

bool Pop3Dialogue::AnsweredProbeOnly() const
{
    return m_bProbeSent && m_Unended && m_Unended->answerBytes > 0 && m_nLines == m_Unended->lines + 1;
}

bool Pop3Dialogue::EndOfText()
{
    m_Step = Step::Commands;
    if (TookNextAnswer()) {
        // The answer to the next retrieval and its mail came after this
        // mail's last line: its server did not end it.
        m_SentSizes.pop_front();
        --m_nInFlight;
        ++m_nTakenAnswers;
        MailFailed(TextId::NotEnded, true);
    }
    const bool below = BelowListedSize(m_nListed, m_nRead, m_nLines);
    std::string next;
    if (LookAhead(next, below) && !IsReplyLine(next)) {
        m_Step = Step::InMessage; // the rest is read away before the next command
        MailFailed(TextId::StrayText, true);
    }
    if (FellShort(m_nListed, m_nRead, m_nLines))
        MailFailed(TextId::FellShort, true);
    return false;
}

std::size_t Pop3Dialogue::NextLines(std::string& text, std::size_t maxBytes)
{
    if (m_Step != Step::InMessage || !m_Ahead.empty() || (m_Unended && m_Unended->answerBytes == 0))
        return 0;
    // Each line as NextLine takes it: counted, its transparency dot dropped.
    // The end line and a line that may end an unended mail are left to
    // NextLine.
    ktLineFilterOf plain([this](std::string_view line) {
        using Verdict = ktLineFilter::Verdict;
        if (line == kEndLine)
            return Verdict::Leave;
        const bool stuffed = line.front() == '.';
        const auto size = static_cast<long long>(line.size()) - (stuffed ? 1 : 0);
        if (!m_Unended && line.ends_with(".\r\n") && EndsAtListedSize(m_nListed, m_nRead + size))
            return Verdict::Leave;
        m_nRead += size;
        ++m_nLines;
        return stuffed ? Verdict::DropFirstByte : Verdict::Take;
    });
    return m_Socket.TakeWholeLines(text, maxBytes, plain);
}

void Pop3Dialogue::FinishInterruptedMessage()
{
    std::string line;
    do {
        try {
            NextReceived(line);
        } catch (const LineDropped&) {
            line.clear(); // a line too long to keep, read away all the same
        }
    } while (line != kEndLine);
    m_Step = Step::Commands;
}

void Pop3Dialogue::SendDeletion(const cPOP_Message& entry)
{
    Send(FormatString("DELE %d\r\n", entry.m_nNumber));
}

void Pop3Dialogue::Delete(const cPOP_Message& /*entry*/)
{
    const std::string reply = TakeReply();
    if (!IsPositive(reply))
        Refused(TextId::DeleRefused, reply);
}

bool Pop3Dialogue::End()
{
    if (m_Step == Step::InMessage)
        FinishInterruptedMessage();
    SettleProbe();
    m_Ahead.clear();
    m_Socket.Drain();
    m_Unsent.Add("QUIT\r\n");
    m_Unsent.Flush(m_Socket);
    m_Socket.m_nTimeout = kQuitTimeoutSeconds;
    try {
        return IsPositive(m_Socket.ReadLine());
    } catch (const ktException&) {
        return false; // the server may close without answering
    }
}
