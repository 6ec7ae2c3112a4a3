#include "ZelmorSrv/cycle/Pop3Dialogue.h"

#include "ZelmorSrv/cycle/MailKeys.h"
#include "common/ktAbstractSocket.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktUtil.h"

#include <algorithm>
#include <charconv>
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
    : m_Socket(socket), m_Server(server), m_User(user), m_UidPrefix(MailKeys::AccountPrefix(server, user)),
      m_Log(std::move(log)), m_Pause(std::move(pause))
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

void Pop3Dialogue::Send(const std::string& command, InFlight awaited)
{
    if (m_InFlight.empty()) {
        if (m_Step == Step::InMessage)
            FinishInterruptedMessage();
        if (!m_bRetrieving)
            m_Socket.Drain();
    }
    m_Unsent.Add(command);
    m_InFlight.push_back(awaited);
}

void Pop3Dialogue::TurnToOldestReply()
{
    try {
        m_Unsent.Flush(m_Socket);
    } catch (const ktException& e) {
        // Closed by the server: the answers it sent before are read all the
        // same, up to the close (a doubt then, ReadInStep).
        if (!m_bRetrieving || e.GetTextId() != TextId::ConnectionClosed)
            throw;
    }
    if (m_Step == Step::InMessage)
        FinishInterruptedMessage();
    m_InFlight.pop_front();
}

std::string Pop3Dialogue::TakeReply()
{
    TurnToOldestReply();
    std::string reply;
    do
        reply = m_Socket.ReadReply();
    while (IsKeepalive(reply));
    return reply;
}

std::string Pop3Dialogue::TakeAnswer(Doubt doubt)
{
    TurnToOldestReply();
    std::string line;
    ReadInStep(line, false, doubt);
    if (!IsAnswer(line))
        InDoubt(doubt, TextId::NoAnswer);
    return std::string(TrimLeadingWhiteSpace(line));
}

void Pop3Dialogue::MailFailed(TextId textId, bool keepText) const
{
    throw MailFault(FormatResourceString(textId, m_nNumber, static_cast<int>(m_nListed), m_nRead), keepText);
}

void Pop3Dialogue::InDoubt(Doubt doubt, TextId textId) const
{
    throw FramingInDoubt(FormatResourceString(textId, m_nNumber, static_cast<int>(m_nListed), m_nRead), doubt);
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
        const std::size_t end = std::min(text.find_first_of(" \r\n"), text.size());
        const std::int32_t size = ListedSize(text.substr(end));
        if (size == 0)
            LogUnknownSize(line);
        if (!crossCheck) {
            if (!numbers.Take(number))
                return;
            cPOP_Message entry;
            entry.m_nNumber = number;
            entry.m_nSize = size;
            entry.m_bSizeUnknown = size == 0;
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
        found->second->m_bSizeUnknown = size == 0;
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

std::int32_t Pop3Dialogue::ListedSize(std::string_view sizeText)
{
    sizeText = TrimWhiteSpace(sizeText);
    std::int32_t size = 0;
    const auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    if (error != std::errc() || end != sizeText.data() + sizeText.size() || sizeText.starts_with('-') || size < 0)
        return 0;
    return size;
}

void Pop3Dialogue::LogUnknownSize(const std::string& line) const
{
    m_Log(FormatString("The listing of %s at %s gives no size in the line '%s': the mail is fetched with its size "
                       "unknown.",
                       StripControlChars(m_User).c_str(), m_Server.c_str(), StripControlChars(line).c_str()));
}

bool Pop3Dialogue::ConfirmsByUid(const cPOP_Message& entry) const
{
    return !entry.m_Key.empty() &&
           !std::string_view(entry.m_Key).substr(m_UidPrefix.size()).starts_with(MailKeys::kUidDigestMark);
}

std::string Pop3Dialogue::ConfirmationOf(const cPOP_Message& entry) const
{
    return FormatString(ConfirmsByUid(entry) ? "UIDL %d\r\n" : "LIST %d\r\n", entry.m_nNumber);
}

bool Pop3Dialogue::NamesMail(std::string_view answer, const cPOP_Message& entry) const
{
    if (!IsPositive(answer))
        return false;
    const std::string_view rest = TrimLeadingWhiteSpace(answer.substr(3));
    const std::size_t end = std::min(rest.find_first_of(" \r\n"), rest.size());
    if (rest.substr(0, end) != std::to_string(entry.m_nNumber))
        return false;
    const std::string_view listed = rest.substr(end);
    if (ConfirmsByUid(entry))
        return TrimWhiteSpace(listed) == TrimWhiteSpace(std::string_view(entry.m_Key).substr(m_UidPrefix.size()));
    return ListedSize(listed) == entry.m_nSize;
}

void Pop3Dialogue::SendRetrieval(const cPOP_Message& entry)
{
    Send(FormatString("RETR %d\r\n", entry.m_nNumber));
    // Pipelined, its confirmation goes out with it; else once its text has ended.
    if (m_bPipelining)
        Send(ConfirmationOf(entry), {&entry});
    m_bRetrieving = true;
}

void Pop3Dialogue::StartRetrieval(const cPOP_Message& entry)
{
    TurnToOldestReply(); // the mail before is read and confirmed
    m_pReading = &entry;
    m_nNumber = entry.m_nNumber;
    m_nListed = entry.m_nSize;
    m_nRead = 0;
    m_nLines = 0;
    std::string reply;
    ReadInStep(reply, false, Doubt::Unanswered);
    if (!IsAnswer(reply))
        InDoubt(Doubt::Unanswered, TextId::NoAnswer);
    if (!IsPositive(TrimLeadingWhiteSpace(reply))) {
        // No text follows: any answer to its confirmation shows the dialogue in step.
        if (m_bPipelining)
            TakeAnswer(Doubt::NotConfirmed);
        throw MailFault(FormatResourceString(TextId::RetrRefused, StripControlChars(reply).c_str()), false);
    }
    m_Step = Step::InMessage;
}

void Pop3Dialogue::ReadInStep(std::string& line, bool inMail, Doubt onTimeout)
{
    do {
        try {
            ReadMessageLine(m_Socket, line);
        } catch (const ktConnectionEnded&) {
            throw;
        } catch (const MailFault&) {
            throw; // a line dropped: the rest of the mail is read away
        } catch (const ktException& e) {
            if (e.GetTextId() == TextId::ConnectionClosed)
                throw FramingInDoubt(e.GetText(), Doubt::Closed);
            if (e.GetTextId() != TextId::TimeoutMessage)
                throw;
            if (onTimeout == Doubt::NotEnded)
                InDoubt(Doubt::NotEnded, TextId::NotEnded);
            throw FramingInDoubt(e.GetText(), onTimeout);
        }
    } while (!inMail && IsKeepalive(line));
}

bool Pop3Dialogue::NextLine(std::string& line)
{
    try {
        ReadInStep(line, true, Doubt::NotEnded);
    } catch (const MailFault&) {
        FinishInterruptedMessage(); // in step again, or in doubt about this mail
        throw;
    }
    if (line == kEndLine)
        return EndOfText();
    const bool stuffed = line[0] == '.';
    m_nRead += static_cast<long long>(line.size()) - (stuffed ? 1 : 0);
    ++m_nLines;
    if (stuffed)
        line.erase(0, 1); // the transparency dot of the standard
    return true;
}

void Pop3Dialogue::ConfirmEnd()
{
    m_Step = Step::Commands;
    if (!m_bPipelining)
        Send(ConfirmationOf(*m_pReading), {m_pReading});
    const cPOP_Message* confirmed = m_InFlight.front().confirms; // that of the mail read
    if (confirmed == nullptr || !NamesMail(TakeAnswer(Doubt::NotConfirmed), *confirmed))
        InDoubt(Doubt::NotConfirmed, TextId::NoAnswer);
}

bool Pop3Dialogue::EndOfText()
{
    ConfirmEnd();
    if (FellShort(m_nListed, m_nRead, m_nLines))
        MailFailed(TextId::FellShort, true);
    if (m_nRead < m_nListed - m_nListed / kShortFraction)
        m_Log(FormatResourceString(TextId::ShortOfListedSize, m_nNumber, m_nRead, static_cast<long long>(m_nListed)));
    return false;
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
            ReadInStep(line, true, Doubt::NotEnded);
        } catch (const LineDropped&) {
            line.clear(); // a line too long to keep, read away all the same
        }
    } while (line != kEndLine);
    ConfirmEnd();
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
    Send("QUIT\r\n");
    m_Unsent.Flush(m_Socket);
    m_Socket.m_nTimeout = kQuitTimeoutSeconds;
    try {
        std::string reply;
        do
            reply = m_Socket.ReadLine();
        while (IsKeepalive(reply));
        return IsPositive(reply);
    } catch (const ktException&) {
        return false; // the server may close without answering
    }
}
