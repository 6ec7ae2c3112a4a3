#include "ZelmorSrv/relay/ktSMTP_Server_Socket.h"

#include "ZelmorSrv/relay/ktSocket_Master_SMTPServer.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "message/cMessage.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr const char* kGreeting = "220 <Zelmor> SMTP outgoing relay Service ready\n";
constexpr const char* kOk = "250 OK\n";
constexpr const char* kUnknown = "500 unknown command\n";
constexpr const char* kBadSequence = "503 Bad sequence of commands\n";
constexpr const char* kSyntax = "501 Syntax Error in command\n";
// Replies the client has not taken beyond this close the connection.
constexpr std::size_t kMaxBacklog = 64 * 1024;

// The text between the first "<" and the first ">" of `line`; false when the
// line holds no "<" or its first ">" does not follow it.
bool AngleAddress(std::string_view line, std::string& address)
{
    const std::size_t open = line.find('<');
    const std::size_t close = line.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    address.assign(line.substr(open + 1, close - open - 1));
    return true;
}

bool IsControlChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// The envelope sender of a MAIL line, when the relay can hand it on: empty
// (the null sender) or one envelope address.
bool EnvelopeSender(std::string_view line, std::string& sender)
{
    return AngleAddress(line, sender) && (sender.empty() || IsEnvelopeAddress(sender));
}

// The text of a RCPT line and the addresses the relay reads from it
// (ExtractAddresses, as the sender does); false unless there is at least one
// and each can stand in an envelope.
bool EnvelopeRecipients(std::string_view line, std::string& recipient, std::vector<std::string>& addresses)
{
    if (!AngleAddress(line, recipient))
        return false;
    ExtractAddresses(recipient, addresses);
    return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(),
                                             [](const std::string& each) { return IsEnvelopeAddress(each); });
}

} // namespace

ktSMTP_Server_Socket::ktSMTP_Server_Socket(ktSocket_Master_SMTPServer& listener) : m_Listener(listener) {}

ktSMTP_Server_Socket::~ktSMTP_Server_Socket()
{
    DiscardMessage();
}

void ktSMTP_Server_Socket::Start()
{
    // An accepted connection can be written at once: greet before the client speaks.
    m_State = State::Greeted;
    WriteLine(kGreeting);
    StartTimeLimit();
}

void ktSMTP_Server_Socket::StartTimeLimit()
{
    const SmtpListenerLimits& limits = m_Listener.Limits();
    const bool text = m_State == State::Text;
    m_TimeLimit =
        platform::EventLoop::ForThisThread().StartTimer(text ? limits.mailMillis : limits.commandMillis, [this, text] {
            Drop(text ? "421 4.4.2 The mail took too long, closing transmission channel\n"
                      : "421 4.4.2 Timeout, closing transmission channel\n");
        });
}

void ktSMTP_Server_Socket::OnReceive(int)
{
    thread_local std::vector<char> buffer(kReceiveChunk);
    while (m_State != State::Gone) {
        bool wouldBlock = false;
        const int got = ReceiveBytes(buffer.data(), buffer.size(), wouldBlock);
        if (got == 0)
            return; // the client ended the session: OnClose follows
        if (got < 0) {
            if (!wouldBlock)
                Drop();
            return;
        }
        const std::size_t from = m_Unfinished.size();
        m_Unfinished.append(buffer.data(), static_cast<std::size_t>(got));
        std::replace(m_Unfinished.begin() + static_cast<std::ptrdiff_t>(from), m_Unfinished.end(), '\0', ' ');
        std::size_t start = 0;
        for (std::size_t end; m_State != State::Gone && (end = m_Unfinished.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            ProcessLine(std::string_view(m_Unfinished).substr(start, end + 2 - start));
        if (m_State == State::Gone)
            return;
        m_Unfinished.erase(0, start);
        if (m_Unfinished.size() > m_Listener.Limits().maxLineBytes) {
            Drop("421 4.7.0 Line too long, closing transmission channel\n");
            return;
        }
    }
}

void ktSMTP_Server_Socket::ProcessLine(std::string_view line)
{
    const bool command = m_State != State::Text;
    try {
        if (m_State == State::Text)
            TextLine(line);
        else
            Command(line.substr(0, line.size() - 2));
    } catch (const ktException& e) {
        if (m_pSink != nullptr) {
            m_pSink->WriteLogLine("Error in SMTP_Server_Socket!");
            m_pSink->WriteLogLine(e.GetText());
        }
        // A mail that lost a line is never taken: its end is answered 451.
        if (m_State == State::Text) {
            m_bTextFailed = true;
            DiscardMessage();
        }
    }
    // The limits count per command and per mail, never per byte: a new one
    // starts after each command and after each mail's end.
    if (m_State != State::Gone && (command || m_State != State::Text))
        StartTimeLimit();
}

void ktSMTP_Server_Socket::Command(std::string_view line)
{
    const std::string_view verb = line.substr(0, 4);
    // No command carries a control character; one inside an envelope would
    // reach the relay's own commands and the log.
    if (std::any_of(line.begin(), line.end(), IsControlChar)) {
        WriteLine(kSyntax);
        return;
    }
    // EHLO is answered as HELO is: no service extension is offered.
    if (EqualsNoCase(verb, "HELO") || EqualsNoCase(verb, "EHLO")) {
        if (m_State != State::Greeted) {
            WriteLine(kBadSequence);
            return;
        }
        m_State = State::Ready;
        WriteLine("250 orvek\n");
    } else if (EqualsNoCase(verb, "MAIL")) {
        std::string sender;
        if (m_State != State::Ready) {
            WriteLine(kBadSequence);
        } else if (!EnvelopeSender(line, sender)) {
            WriteLine(kSyntax);
        } else {
            DiscardMessage();
            m_pMessage = std::make_unique<cMessage>();
            m_pMessage->m_nType = 1;
            m_pMessage->m_EnvelopeSender = sender;
            m_pMessage->ReceiveUnderPartialName();
            m_nAddresses = 0;
            m_nTextBytes = 0;
            m_bTextFailed = m_bTooLarge = false;
            m_State = State::Sender;
            WriteLine(kOk);
        }
    } else if (EqualsNoCase(verb, "RCPT")) {
        std::string recipient;
        std::vector<std::string> addresses;
        if (m_State != State::Sender && m_State != State::Recipients) {
            WriteLine(kBadSequence);
        } else if (!EnvelopeRecipients(line, recipient, addresses)) {
            WriteLine(kSyntax);
        } else if (m_nAddresses + addresses.size() > m_Listener.Limits().maxRecipients) {
            WriteLine("452 4.5.3 Too many recipients\n");
        } else {
            m_nAddresses += addresses.size();
            m_pMessage->m_RecipientList.push_back(recipient);
            m_State = State::Recipients;
            WriteLine(kOk);
        }
    } else if (EqualsNoCase(verb, "DATA")) {
        if (m_State != State::Recipients) {
            WriteLine(kBadSequence);
            return;
        }
        m_State = State::Text;
        WriteLine("354 Start mail input; end with <CRLF>.<CRLF>\n");
    } else if (EqualsNoCase(verb, "NOOP")) {
        WriteLine(kOk);
    } else if (EqualsNoCase(verb, "QUIT")) {
        Drop("221 Zelmor closing transmission channel\n");
    } else {
        WriteLine(kUnknown);
    }
}

void ktSMTP_Server_Socket::TextLine(std::string_view line)
{
    if (line == ".\r\n") {
        EndOfText();
        return;
    }
    if (line.front() == '.')
        line.remove_prefix(1);
    m_nTextBytes += static_cast<std::int64_t>(line.size());
    if (m_nTextBytes > m_Listener.Limits().maxMessageBytes && !m_bTooLarge) {
        m_bTooLarge = true;
        DiscardMessage(); // the rest is read and dropped
    }
    if (m_pMessage && !m_bTooLarge && !m_bTextFailed)
        m_pMessage->AddData(line);
}

void ktSMTP_Server_Socket::EndOfText()
{
    m_State = State::Ready;
    if (m_bTooLarge) {
        WriteLine("552 5.3.4 Message size exceeds fixed maximum message size\n");
        return;
    }
    if (!m_pMessage || m_bTextFailed) {
        DiscardMessage();
        WriteLine("451 4.3.0 Local error in processing\n");
        return;
    }
    if (ClientGone()) {
        DiscardMessage(); // it would never learn of the 250: it sends the mail again
        return;
    }
    try {
        TakeMessage();
    } catch (const ktException& e) {
        if (m_pSink != nullptr) {
            m_pSink->WriteLogLine("Error in SMTP_Server_Socket!");
            m_pSink->WriteLogLine(e.GetText());
        }
        DiscardMessage();
        WriteLine("451 4.3.0 Local error in processing\n");
        return;
    }
    m_pMessage.reset(); // the queue holds it now; its file stays
    WriteLine(kOk);
}

void ktSMTP_Server_Socket::TakeMessage()
{
    // Complete and on disk, but under its partial name while the inbox
    // queues it: a crash before the 250 leaves a file that the next start
    // deletes, never one it takes for incoming mail.
    m_pMessage->Flush();
    SyncMessageFiles({m_pMessage->GetFileName() + std::string(cMessage::kPartialSuffix)});
    m_pMessage->Compact();
    // The queue names the file by its own name, which must still be free then.
    if (::access(m_pMessage->FilePath().c_str(), F_OK) == 0)
        throw ktException::FromTable(TextId::RelayMailNameTaken, m_pMessage->GetFileName().c_str());
    m_Listener.GetInbox()(*m_pMessage);
    m_pMessage->MarkComplete();
    SyncMessageFiles({m_pMessage->GetFileName()});
    std::int64_t size = 0;
    try {
        size = m_pMessage->GetSize();
    } catch (const ktException&) { // NOLINT(bugprone-empty-catch): logged as 0
    }
    if (m_pSink != nullptr)
        m_pSink->WriteLogLine(FormatResourceString(TextId::RelayMailReceived, m_pMessage->m_EnvelopeSender.c_str(),
                                                   m_pMessage->m_RecipientList.front().c_str(),
                                                   static_cast<int>(size)));
}

bool ktSMTP_Server_Socket::ClientGone()
{
    char probe = 0;
    const int got = Receive(&probe, 1, MSG_PEEK);
    return got == 0 || (got < 0 && LastError() != EWOULDBLOCK);
}

void ktSMTP_Server_Socket::DiscardMessage()
{
    if (!m_pMessage)
        return;
    m_pMessage->DeleteFile();
    m_pMessage.reset();
}

void ktSMTP_Server_Socket::OnSend(int error)
{
    ktSocket::OnSend(error);
    Flush();
}

void ktSMTP_Server_Socket::OnOutOfBandData(int) {}

void ktSMTP_Server_Socket::OnConnect(int) {}

void ktSMTP_Server_Socket::OnClose(int error)
{
    if (m_State != State::Gone) {
        m_State = State::Gone;
        m_TimeLimit.Cancel();
        DiscardMessage();
    }
    ktSocket::OnClose(error); // tells the listener, which deletes this socket later
}

int ktSMTP_Server_Socket::WriteLine(const std::string& text)
{
    std::string line = text == "\n" ? std::string("\r\n") : text;
    if (line.size() >= 2 && line.back() == '\n' && line[line.size() - 2] != '\r')
        line.insert(line.size() - 1, "\r");
    m_Backlog += line;
    Flush();
    return static_cast<int>(line.size());
}

void ktSMTP_Server_Socket::Flush()
{
    while (!m_Backlog.empty()) {
        bool wouldBlock = false;
        const int sent = SendBytes(m_Backlog.data(), m_Backlog.size(), wouldBlock);
        if (sent > 0) {
            m_Backlog.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        if (!wouldBlock || m_Backlog.size() > kMaxBacklog) {
            m_Backlog.clear();
            if (m_State != State::Gone)
                Drop();
        }
        return; // OnSend goes on once the client reads
    }
}

void ktSMTP_Server_Socket::Drop(const std::string& reply)
{
    if (m_State == State::Gone)
        return;
    if (!reply.empty())
        WriteLine(reply);
    m_State = State::Gone;
    m_TimeLimit.Cancel();
    DiscardMessage();
    Close();
    m_Listener.OnChildClosed(this);
}
