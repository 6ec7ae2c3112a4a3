#include "ZelmorSrv/cycle/Pop3Dialogue.h"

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
    std::string reply = Command("USER " + OemToAnsiText(user) + "\r\n");
    if (!IsPositive(reply))
        LoginRefused(TextId::UserRefused, reply);
    reply = Command("PASS " + password + "\r\n");
    if (!IsPositive(reply))
        LoginRefused(TextId::PasswordRefused, reply);
    ReadCapabilities();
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
    // not ask for it a notice in place of a mail with 8-bit headers. A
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
            m_Unsent.Add("NOOP\r\n");
            m_Unsent.Flush(m_Socket);
            m_bProbeSent = true;
        }
        ReadMessageLine(m_Socket, m_Ahead);
    }
    line = m_Ahead;
    return true;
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
    m_Socket.Drain();
    std::string reply = Command("UIDL\r\n");
    if (!IsPositive(reply)) {
        m_Pause(kRetryPauseMs);
        m_Socket.Drain();
        reply = Command("UIDL\r\n");
        if (!IsPositive(reply)) {
            m_Pause(kRetryPauseMs);
            m_Socket.Drain();
            return false;
        }
    }
    ListedNumbers numbers(ListingLimit());
    ReadListing([&](const std::string& line) {
        cPOP_Message entry;
        entry.m_nNumber = LeadingNumber(line);
        if (!numbers.Take(entry.m_nNumber))
            return;
        if (const std::size_t blank = line.find(' '); blank != std::string::npos)
            entry.m_Key = m_UidPrefix + line.substr(blank);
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
    for (int attempt = 0; attempt < kListAttempts && !m_bUidKeys; ++attempt) {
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
}

void Pop3Dialogue::StartRetrieval(const cPOP_Message& entry)
{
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
}

bool Pop3Dialogue::NextLine(std::string& line)
{
    NextReceived(line);
    std::string next;
    if (line == kEndLine) {
        const bool fellShort = FellShort(m_nListed, m_nRead, m_nLines);
        if (LookAhead(next, fellShort) && !IsReplyLine(next))
            MailFailed(TextId::StrayText, true); // the rest is read away before the next command
        m_Step = Step::Commands;
        if (fellShort)
            MailFailed(TextId::FellShort, true);
        return false;
    }
    const bool stuffed = line[0] == '.';
    m_nRead += static_cast<long long>(line.size()) - (stuffed ? 1 : 0);
    ++m_nLines;
    if (line.ends_with(".\r\n") && !FellShort(m_nListed, m_nRead, m_nLines) && LookAhead(next, true) &&
        IsReplyLine(next)) {
        m_Step = Step::Commands;
        MailFailed(TextId::NotEnded, true);
    }
    if (stuffed)
        line.erase(0, 1); // the transparency dot of the standard
    return true;
}

std::size_t Pop3Dialogue::NextLines(std::string& text, std::size_t maxBytes)
{
    if (m_Step != Step::InMessage || !m_Ahead.empty())
        return 0;
    // Each line as NextLine takes it: counted, its transparency dot dropped.
    // The end line and a line after which the end test looks ahead are left
    // to NextLine.
    ktLineFilterOf plain([this](std::string_view line) {
        using Verdict = ktLineFilter::Verdict;
        if (line == kEndLine)
            return Verdict::Leave;
        const bool stuffed = line.front() == '.';
        const auto size = static_cast<long long>(line.size()) - (stuffed ? 1 : 0);
        if (line.ends_with(".\r\n") && !FellShort(m_nListed, m_nRead + size, m_nLines + 1))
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
