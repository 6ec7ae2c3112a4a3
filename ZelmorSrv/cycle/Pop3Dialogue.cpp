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

// The first line of an answer: "+OK" or "-ERR" (after leading white space).
bool IsAnswer(std::string_view line)
{
    const std::string head = ToUpperAscii(TrimLeadingWhiteSpace(line).substr(0, 4));
    return head.starts_with("+OK") || head == "-ERR";
}

// A line some servers send to keep the connection alive before an answer.
bool IsKeepalive(std::string_view line)
{
    return line.find("X-Keepalive: NOOP") != std::string_view::npos;
}

// A mail this much shorter than its listed size is logged (a tenth).
constexpr long long kShortFraction = 10;

} // namespace

Pop3Dialogue::Pop3Dialogue(ktAbstractSocket& socket, const std::string& server, const std::string& user, LogSink log,
                           Pause pause)
    : m_Socket(socket), m_Server(server), m_UidPrefix(MailKeys::AccountPrefix(server, user)), m_Log(std::move(log)),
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
    if (m_InFlight.empty()) {
        if (m_Step == Step::InMessage)
            FinishInterruptedMessage();
        if (!m_bRetrieving)
            m_Socket.Drain();
        else if (m_Socket.HasLine())
            InDoubt(TextId::NoAnswer);
    }
    m_Unsent.Add(command);
    m_InFlight.push_back(m_InFlight.empty());
}

bool Pop3Dialogue::TurnToOldestReply()
{
    m_Unsent.Flush(m_Socket);
    if (m_Step == Step::InMessage)
        FinishInterruptedMessage();
    const bool alone = m_InFlight.front();
    m_InFlight.pop_front();
    return alone;
}

std::string Pop3Dialogue::TakeReply()
{
    TurnToOldestReply();
    return m_Socket.ReadReply();
}

std::string Pop3Dialogue::TakeAnswer()
{
    const bool alone = TurnToOldestReply();
    std::string line;
    do
        ReadInStep(line, false);
    while (IsKeepalive(line));
    if (!IsAnswer(line))
        InDoubt(TextId::NoAnswer);
    if (alone)
        m_nConfirmed = m_nEnded; // every command before it was read to its end
    return std::string(TrimLeadingWhiteSpace(line));
}

void Pop3Dialogue::MailFailed(TextId textId, bool keepText) const
{
    throw MailFault(FormatResourceString(textId, m_nNumber, static_cast<int>(m_nListed), m_nRead), keepText);
}

void Pop3Dialogue::InDoubt(TextId textId) const
{
    throw FramingInDoubt(FormatResourceString(textId, m_nNumber, static_cast<int>(m_nListed), m_nRead));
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
    for (std::string line = m_Socket.ReadReply(); !IsEndLine(line); line = m_Socket.ReadReply())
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
    m_bRetrieving = true;
}

void Pop3Dialogue::StartRetrieval(const cPOP_Message& entry)
{
    const std::string reply = TakeAnswer(); // a doubt here names the mail before
    if (!IsPositive(reply))
        throw MailFault(FormatResourceString(TextId::RetrRefused, StripControlChars(reply).c_str()), false);
    m_Step = Step::InMessage;
    m_nNumber = entry.m_nNumber;
    m_nListed = entry.m_nSize;
    m_nRead = 0;
    m_nLines = 0;
}

void Pop3Dialogue::ReadInStep(std::string& line, bool inMail)
{
    try {
        ReadMessageLine(m_Socket, line);
    } catch (const ktConnectionEnded&) {
        throw;
    } catch (const MailFault&) {
        throw; // a line dropped: the rest of the mail is read away
    } catch (const ktException& e) {
        if (e.GetTextId() != TextId::TimeoutMessage)
            throw;
        if (inMail)
            InDoubt(TextId::NotEnded);
        throw FramingInDoubt(e.GetText());
    }
}

bool Pop3Dialogue::NextLine(std::string& line)
{
    ReadInStep(line, true);
    if (line == kEndLine)
        return EndOfText();
    const bool stuffed = line[0] == '.';
    m_nRead += static_cast<long long>(line.size()) - (stuffed ? 1 : 0);
    ++m_nLines;
    if (stuffed)
        line.erase(0, 1); // the transparency dot of the standard
    return true;
}

bool Pop3Dialogue::EndOfText()
{
    m_Step = Step::Commands;
    if (FellShort(m_nListed, m_nRead, m_nLines))
        MailFailed(TextId::FellShort, true);
    if (m_nRead < m_nListed - m_nListed / kShortFraction)
        m_Log(FormatResourceString(TextId::ShortOfListedSize, m_nNumber, m_nRead, static_cast<long long>(m_nListed)));
    m_EndedAt[m_nNumber] = ++m_nEnded;
    return false;
}

bool Pop3Dialogue::CheckCompletion(const cPOP_Message& entry, bool settle)
{
    const auto ended = m_EndedAt.find(entry.m_nNumber);
    if (ended == m_EndedAt.end())
        return true; // not read by this dialogue: nothing to confirm
    if (ended->second > m_nConfirmed) {
        if (!settle || !m_InFlight.empty())
            return false;
        Send("NOOP\r\n"); // sent alone: its answer confirms every mail read
        TakeAnswer();
    }
    m_EndedAt.erase(ended);
    return true;
}

std::size_t Pop3Dialogue::NextLines(std::string& text, std::size_t maxBytes)
{
    if (m_Step != Step::InMessage)
        return 0;
    // Each line as NextLine takes it: counted, its transparency dot dropped.
    // The end line is left to NextLine.
    ktLineFilterOf plain([this](std::string_view line) {
        using Verdict = ktLineFilter::Verdict;
        if (line == kEndLine)
            return Verdict::Leave;
        const bool stuffed = line.front() == '.';
        m_nRead += static_cast<long long>(line.size()) - (stuffed ? 1 : 0);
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
            ReadInStep(line, true);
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
    const std::string reply = TakeAnswer();
    if (!IsPositive(reply))
        Refused(TextId::DeleRefused, reply);
}

bool Pop3Dialogue::End()
{
    Send("QUIT\r\n");
    m_Unsent.Flush(m_Socket);
    m_Socket.m_nTimeout = kQuitTimeoutSeconds;
    try {
        return IsPositive(m_Socket.ReadLine());
    } catch (const ktException&) {
        return false; // the server may close without answering
    }
}
