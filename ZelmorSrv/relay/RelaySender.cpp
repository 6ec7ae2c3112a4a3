/*
 * Sends the queue's outgoing messages (kind 1) to the relay server in one SMTP connection per Run.
 * SendAll opens the session, runs the relay rules once per message, sends each message and settles
 * its recipients, then quits. Any ktException ends the whole run; Run logs it and moves the
 * message in transfer (m_nInTransfer) to the queue's end. Either way, Run then deletes the
 * delivered messages, turns those refused kMaxRefusals times into bounces, and saves the queue.
 * Recipients whose outcome is final are kept by the owner between connections, so that a retry
 * asks only the deferred ones.
 */
#include "ZelmorSrv/relay/RelaySender.h"

#include "ZelmorSrv/relay/RelayBounce.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/SmtpClientSession.h"
#include "common/SourceAddress.h"
#include "common/ktAddressExtraction.h"
#include "common/ktBase64.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSSLSocket.h"
#include "common/ktSocketTimeoutScope.h"
#include "common/ktText.h"
#include "common/ktUtil.h"
#include "config/Zelmor_Configuration.h"
#include "message/cMessage.h"
#include "message/cMessageQueue.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <sstream>

namespace {

// The word of a queue record (cMessage::m_Reserved) that says the relay's
// rules have run on the message.
constexpr std::string_view kRulesDone = "relay-ruled";

// Splits on whitespace and compares whole words, so the word inside a longer word does not count.
bool HasWord(const std::string& text, std::string_view word)
{
    std::istringstream words(text);
    std::string each;
    while (words >> each)
        if (each == word)
            return true;
    return false;
}

// The SASL PLAIN initial response: no authorisation identity, the user and
// the password, each after a NUL byte, in Base64 on one line.
std::string PlainResponse(const std::string& user, const std::string& password)
{
    // For user "a" and password "b" the bytes are NUL a NUL b, which encode to "AGEAYg==". Line
    // breaks the encoder may add are removed, so that the command stays on one line.
    std::string credentials;
    credentials += '\0';
    credentials += user;
    credentials += '\0';
    credentials += password;
    std::string encoded;
    CBase64Coding().Encode(credentials, encoded);
    std::erase_if(encoded, [](char c) { return c == '\r' || c == '\n'; });
    return encoded;
}

// The first digit of a reply code; 0 for a line that holds no code.
int ReplyClass(int code)
{
    // For example, 550 gives 5, while 99 or 600 gives 0.
    return code >= 100 && code < 600 ? code / 100 : 0;
}

} // namespace

// m_Settings, m_Queue and m_Log refer into m_Context after it was moved in; npos means that no
// message is in transfer.
RelaySender::RelaySender(CheckContext context, RelayOwner& owner)
    : m_Context(std::move(context)), m_Settings(m_Context.settings), m_Queue(m_Context.queue), m_Log(m_Context.log),
      m_Owner(owner), m_nInTransfer(std::string::npos)
{
}

RelaySender::~RelaySender() = default;

// Looks only at the queue's marks, without loading any message; a kind-1 entry marked for deletion
// does not count.
bool RelaySender::HasOutgoing(const cMessageQueue& queue)
{
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const cMessageQueue::Marks& marks = queue.MarksOf(i);
        if (marks.m_nType == 1 && !marks.m_bDelete)
            return true;
    }
    return false;
}

void RelaySender::Run()
{
    try {
        SendAll();
    } catch (const ktException& e) {
        const std::string text = FormatResourceString(TextId::RelayFailed) + e.GetText();
        m_Log.WriteLogLine(text);
        m_Context.Warn(text);
        if (m_Socket)
            m_Socket->Close();
        // Puts the failing message last, so that the next run tries the others first.
        if (m_nInTransfer != std::string::npos)
            MoveToEnd(m_nInTransfer);
    }
    // The session is reset before the socket, because it was built on a reference to that socket.
    m_Session.reset();
    m_Socket.reset();
    m_nInTransfer = std::string::npos;
    // Also runs after a failure, so that an attempt counted by Judge can already lead to a bounce.
    Tidy();
    m_Owner.SaveQueue();
}

void RelaySender::SendAll()
{
    OpenSession();
    // Copies that rules add on the way are sent in the same connection.
    for (std::size_t i = 0; i < m_Queue.size(); ++i)
        if (m_Queue.MarksOf(i).m_nType == 1)
            SendMessage(i);
    m_Log.WriteLogLine(FormatResourceString(TextId::RelayFinished));
    m_Session->Send(SmtpStage::Quit, "QUIT");
    m_Socket->Close();
}

void RelaySender::OpenSession()
{
    m_Socket = std::make_unique<ktSSLSocket>();
    m_Socket->m_pSink = &m_Log;
    m_Socket->m_nTimeout = kSocketTimeout;
    // "Default" and "Automatic" alike leave the choice to the system.
    m_Socket->CreateBound(0, SOCK_STREAM, platform::kNotifyAll, SourceBindAddress(m_Settings.External_source_IP));
    m_Log.WriteLogLine(FormatResourceString(TextId::RelaySending));
    const auto port = static_cast<unsigned>(m_Settings.Out_SMTP_Port);
    // Out_SMTP_TLS picks Connect; otherwise ConnectPlain is used, and Authenticate may upgrade
    // that connection with STARTTLS.
    const bool connected = m_Settings.Out_SMTP_TLS ? m_Socket->Connect(m_Settings.Out_SMTP_Server, port)
                                                   : m_Socket->ConnectPlain(m_Settings.Out_SMTP_Server, port);
    if (!connected)
        throw ktException::FromTable(TextId::ConnectDenied);
    m_Session = std::make_unique<SmtpClientSession>(*m_Socket);
    const SmtpReply greeting = m_Session->ReadReply(SmtpStage::Greeting);
    // Thrown before any message is in transfer, so Run moves nothing.
    if (greeting.code != 220)
        throw ktException(QuotedReply(TextId::RelayNoAnswer, greeting.line));
    // With authentication, EHLO inside Authenticate replaces HELO.
    if (m_Settings.Out_SMTP_needs_Auth) {
        Authenticate();
        return;
    }
    const SmtpReply helo = m_Session->Command(SmtpStage::Helo, "HELO " + Greeting());
    if (helo.code != 250)
        throw ktException(QuotedReply(TextId::RelayHeloRefused, helo.line));
}

void RelaySender::Authenticate()
{
    const bool offersStartTls = Ehlo();
    if (!m_Settings.Out_SMTP_TLS) {
        // The password goes only into an encrypted connection to the server named.
        const std::string noTls = FormatResourceString(TextId::RelayNoTls, m_Settings.Out_SMTP_Server.c_str());
        if (!offersStartTls)
            throw ktException(noTls);
        const SmtpReply agreed = m_Session->Command(SmtpStage::StartTls, "STARTTLS");
        if (agreed.code != 220)
            throw ktException(noTls + " [" + StripControlChars(agreed.line) + "]");
        m_Socket->StartTls(m_Settings.Out_SMTP_Server);
        Ehlo(); // what the server offered in clear no longer holds
    }
    const SmtpReply auth = m_Session->Command(
        SmtpStage::Auth, "auth plain " + PlainResponse(m_Settings.Out_SMTP_Username, m_Settings.Out_SMTP_Password));
    // Only 235 counts as success.
    if (auth.code != 235)
        throw ktException(QuotedReply(TextId::RelayAuthRefused, auth.line));
}

bool RelaySender::Ehlo()
{
    const SmtpReply reply = m_Session->Command(SmtpStage::Ehlo, "EHLO " + Greeting());
    // Each continuation line must carry 250 as well, not just the last one.
    for (const std::string& line : reply.continued)
        if (SmtpReplyCode(line) != 250)
            throw ktException(QuotedReply(TextId::RelayHeloRefused, line));
    if (reply.code != 250)
        throw ktException(QuotedReply(TextId::RelayHeloRefused, reply.line));
    return OffersExtension(reply, "STARTTLS");
}

std::string RelaySender::Greeting() const
{
    return HeloName(m_Settings);
}

void RelaySender::SendMessage(std::size_t index)
{
    std::unique_ptr<cMessage> message = m_Queue.Load(index);
    // The mark is stored with the message, so a message retried in a later run is not ruled again.
    if (!HasWord(message->m_Reserved, kRulesDone)) {
        // Marked first, so that the copies the rules make carry the mark too.
        message->m_Reserved += message->m_Reserved.empty() ? kRulesDone : " " + std::string(kRulesDone);
        std::string logText;
        for (const DisRule& rule : m_Settings.Rules) {
            const bool stop = rule.Apply(*message, logText, m_Queue);
            // A rule that wrote no log text is passed over before its stop result is looked at.
            if (logText.empty())
                continue;
            m_Log.WriteLogLine(logText);
            if (stop)
                break;
        }
        m_Queue.Store(index, *message);
    }
    // A rule may mark the message for deletion; it is then not sent.
    if (message->m_bDelete)
        return;

    // A recipient whose outcome an earlier connection made final is not asked again.
    const std::vector<std::string> final = m_Owner.FinalRecipients(*message);
    std::vector<std::string> addresses;
    for (const std::string& entry : message->m_RecipientList)
        ExtractAddresses(entry, addresses);
    // For example, recipients a, b and c with a already final: only b and c are asked.
    std::erase_if(addresses, [&final](const std::string& address) {
        return std::find(final.begin(), final.end(), address) != final.end();
    });

    // Set before MAIL FROM, so any throw from here on moves this message to the end.
    m_nInTransfer = index;
    m_Log.WriteLogLine(FormatResourceString(TextId::MailFrom, message->m_EnvelopeSender.c_str()));
    const SmtpReply from = m_Session->Command(SmtpStage::MailFrom, "MAIL FROM:<" + message->m_EnvelopeSender + ">");
    Judge(index, *message, from, kPositive, TextId::RelaySenderRefused);
    const RecipientReplies replies = SendRecipients(index, *message, addresses);
    if (replies.accepted.empty() && replies.first) {
        // Nobody took the mail yet: it is refused as a whole.
        if (final.empty())
            Judge(index, *message, *replies.first, kPositive, TextId::RelayRecipientRefused);
        // It went to some before: only this attempt's recipients are refused.
        m_Session->Command(SmtpStage::Rset, "RSET");
        Settle(index, *message, replies);
        return;
    }
    const SmtpReply data = m_Session->Command(SmtpStage::Data, "DATA");
    Judge(index, *message, data, kIntermediate, TextId::RelayDataRefused);
    m_Session->CheckNothingBeforeData();
    const std::int64_t size = message->SendBody(*m_Socket);
    SmtpReply end;
    {
        // Only the end-of-data reply gets the longer wait: Timeout plus one second per
        // kBytesPerExtraSecond bytes of body, with the extra capped at 1,000,000 seconds.
        const ktSocketTimeoutScope wait(*m_Socket, m_Settings.Timeout + static_cast<int>(std::min<std::int64_t>(
                                                                            size / kBytesPerExtraSecond, 1'000'000)));
        end = m_Session->ReadReply(SmtpStage::EndOfData);
    }
    Judge(index, *message, end, kPositive, TextId::RelayEndOfDataRefused);
    Settle(index, *message, replies);
}

RelaySender::RecipientReplies RelaySender::SendRecipients(std::size_t index, cMessage& message,
                                                          const std::vector<std::string>& addresses)
{
    RecipientReplies replies;
    for (const std::string& address : addresses) {
        const SmtpReply rcpt = m_Session->Command(SmtpStage::RcptTo, "RCPT TO:<" + address + ">");
        m_Log.WriteLogLine(FormatResourceString(TextId::ForwardedTo, address.c_str()));
        const int kind = ReplyClass(rcpt.code);
        if (kind == kPositive) {
            replies.accepted.push_back(address);
            continue;
        }
        // A reply class that is neither permanent nor temporary makes Judge throw, ending the
        // whole run.
        if (kind != kPermanent && kind != kTemporary)
            Judge(index, message, rcpt, kPositive, TextId::RelayRecipientRefused); // a server talking nonsense
        Refusal refusal{address, QuotedReply(TextId::RelayRecipientRefused, rcpt.line)};
        (kind == kPermanent ? replies.refused : replies.deferred).push_back(std::move(refusal));
        // Kept for the whole-mail judgement in SendMessage when nobody accepted.
        if (!replies.first)
            replies.first = rcpt;
    }
    return replies;
}

void RelaySender::Settle(std::size_t index, cMessage& message, const RecipientReplies& replies)
{
    for (const std::vector<Refusal>* refusals : {&replies.refused, &replies.deferred})
        for (const Refusal& refusal : *refusals)
            m_Log.WriteLogLine(refusal.text);
    // Without deferrals the message is done and Tidy deletes it. Otherwise, say a accepted, b
    // refused and c deferred: a and b become final, the message stays outgoing, and the next run
    // asks only c.
    if (replies.deferred.empty()) {
        message.m_bDeliveryDone = true;
        m_Queue.Store(index, message);
        m_nInTransfer = std::string::npos;
        m_Owner.MessageSent(message);
    } else {
        std::vector<std::string> settled = replies.accepted;
        for (const Refusal& refusal : replies.refused)
            settled.push_back(refusal.address);
        m_Owner.AddFinalRecipients(message, settled);
        m_Queue.Store(index, message);
        m_nInTransfer = std::string::npos;
    }
    // Only permanent refusals bounce; deferred recipients never do.
    if (!replies.refused.empty())
        BounceRefused(message, replies.refused);
}

void RelaySender::BounceRefused(const cMessage& message, const std::vector<Refusal>& refused)
{
    cMessage bounce(message); // a copy of the text under a new name
    bounce.m_bDeliveryDone = false;
    bounce.m_RelayError.clear();
    for (const Refusal& refusal : refused) {
        // One refusal per line, joined by CR LF.
        if (!bounce.m_RelayError.empty())
            bounce.m_RelayError += "\r\n";
        bounce.m_RelayError += refusal.address + ": " + refusal.text;
    }
    try {
        TurnIntoBounce(bounce, m_Settings.Postmaster, Greeting(), BounceReason::RecipientsRefused);
    } catch (const ktException& e) {
        m_Log.WriteLogLine(e.GetText());
        // Only the copy's file is removed; the original message is not touched.
        bounce.DeleteFile();
        return;
    }
    bounce.m_Reserved.clear(); // the relay's words go with the relay's part
    m_Owner.MarkMadeByService(bounce);
    // After TurnIntoBounce it is kind 0, so SendAll's loop does not send it.
    m_Queue.push_back(bounce);
}

// Returns only when the reply's class is the one wanted. A non-permanent failure throws without
// counting, to be tried again later. A permanent one records the refusal text, counts the attempt
// and stores the message, so that Tidy bounces it once kMaxRefusals is reached.
void RelaySender::Judge(std::size_t index, cMessage& message, const SmtpReply& reply, int wanted, TextId textId)
{
    const int kind = ReplyClass(reply.code);
    if (kind == wanted)
        return;
    const std::string text = QuotedReply(textId, reply.line);
    if (kind != kPermanent)
        throw ktException(text); // a server that is busy, greylists or talks nonsense: tried again later
    message.m_RelayError = text;
    ++message.m_nRelayAttempts;
    m_Queue.Store(index, message);
    throw ktException(text);
}

void RelaySender::MoveToEnd(std::size_t index)
{
    // For example, size 4 and index 1 give the order 0, 2, 3, 1.
    std::vector<std::size_t> order(m_Queue.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(index));
    order.push_back(index);
    m_Queue.Reorder(order);
}

void RelaySender::Tidy()
{
    // i advances only when nothing was erased, because erase shifts the next entry into place i.
    for (std::size_t i = 0; i < m_Queue.size();) {
        const cMessageQueue::Marks& marks = m_Queue.MarksOf(i);
        if (marks.m_nType == 1 && marks.m_bDeliveryDone) {
            m_Queue.Load(i)->DeleteFile();
            m_Queue.erase(i);
            continue;
        }
        if (marks.m_nType == 1) {
            std::unique_ptr<cMessage> message = m_Queue.Load(i);
            // Turned into a bounce in place: the message becomes kind 0, so it is neither sent nor
            // deleted here again.
            if (message->m_nRelayAttempts >= kMaxRefusals) {
                try {
                    TurnIntoBounce(*message, m_Settings.Postmaster, Greeting());
                    message->m_Reserved.clear(); // the relay's word goes with the relay's part
                    m_Owner.MarkMadeByService(*message);
                    m_Queue.Store(i, *message);
                } catch (const ktException& e) {
                    m_Log.WriteLogLine(e.GetText()); // tried again at the next tidy-up
                }
            }
        }
        ++i;
    }
}
