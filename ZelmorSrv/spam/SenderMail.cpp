/*
 * Sends the service's own virus warnings and spam replies straight to the sender's mail exchanger.
 * Send builds one mail file with Build, then calls Deliver for each sender address. Deliver finds
 * the exchanger with FindMailExchanger and runs one SMTP dialogue. The first ktException ends the
 * loop, is logged and passed to the context's warning sink, and the file is deleted afterwards.
 * FindMailExchanger takes the ordered candidates from Exchangers and opens a Probe connection to
 * each at once. It then pumps the thread's event loop until the earliest candidate is known to be
 * accepted, or every candidate has failed.
 */
#include "ZelmorSrv/spam/SenderMail.h"

#include "common/SmtpClientSession.h"
#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktSocket.h"
#include "common/ktSocketTimeoutScope.h"
#include "common/ktTimeout.h"
#include "common/ktUtil.h"
#include "message/cMessage.h"
#include "platform/dns/DnsResolver.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/net/AsyncSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace {

// Socket time-outs of the two mails, in seconds.
constexpr int kWarningTimeout = 180;
constexpr int kReplyTimeout = 30;
// The reply after the mail's text may take a second more per this many bytes.
constexpr std::int64_t kBytesPerExtraSecond = 3000;
constexpr platform::Millis kMillisPerSecond = 1000;

// The search resumes after the inserted text, so a replacement that itself contains `find` is not
// expanded again. Example: "Re: %1" with subject "%1!" becomes "Re: %1!".
void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement)
{
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

// A connection to an exchanger that only notes whether it was made; it is
// closed when the probe is destroyed.
class Probe final : public platform::AsyncSocket {
public:
    enum class State { Pending, Accepted, Failed };

    // A connect that completes at once is Accepted. EINPROGRESS leaves the probe Pending for
    // OnConnect to decide. Any other error, or a failed Create, is Failed.
    Probe(const std::string& bindAddress, const std::string& host, unsigned port)
    {
        const bool created = Create(0, SOCK_STREAM, platform::kNotifyConnect | platform::kNotifyClose, bindAddress);
        if (created && Connect(host, port))
            m_State = State::Accepted;
        else if (!created || LastError() != EINPROGRESS)
            m_State = State::Failed;
    }
    State GetState() const { return m_State; }

protected:
    void OnConnect(int error) override { m_State = error == 0 ? State::Accepted : State::Failed; }
    // A close before the connect completes counts as a failure. A close after acceptance keeps
    // Accepted, so a known result never changes back.
    void OnClose(int) override
    {
        if (m_State == State::Pending)
            m_State = State::Failed;
    }

private:
    State m_State = State::Pending;
};

// The index of the first probe that was accepted, once every probe before it
// has failed (or, when `timedOut`, failed or is still pending); probes.size()
// when none was accepted; none while that is not known yet.
std::optional<std::size_t> FirstAccepted(const std::vector<std::unique_ptr<Probe>>& probes, bool timedOut)
{
    // Example: states Failed, Pending, Accepted give none until the time-out, then index 2. States
    // Failed, Accepted, Pending give 1 at once.
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const Probe::State state = probes[i]->GetState();
        if (state == Probe::State::Accepted)
            return i;
        if (state == Probe::State::Pending && !timedOut)
            return std::nullopt;
    }
    // Also reached with no probes at all, which FindMailExchanger turns into "".
    return probes.size();
}

bool IsReady(int code)
{
    return code == 220;
}

bool IsGoAhead(int code)
{
    return code == 354;
}

// Throws `refusal` with the reply's line unless `wanted` takes its code.
void Expect(const SmtpReply& reply, bool (*wanted)(int), TextId refusal)
{
    // Example: a greeting with code 421 fails IsReady, so MailServerNoAnswer is thrown quoting the
    // server's line.
    if (!wanted(reply.code))
        throw ktException(QuotedReply(refusal, reply.line));
}

} // namespace

std::vector<std::string> SenderMail::Exchangers(const std::string& domain)
{
    const platform::MxRecords answer = platform::DnsResolver::ForThisThread().QueryMxNow(domain);
    std::vector<platform::MxRecord> records;
    // Any status other than NotFound or Ok leaves `records` empty. There is then no exchanger, and
    // FindMailExchanger returns "".
    if (answer.error.code == platform::DnsStatus::NotFound) {
        records.push_back({domain, 0}); // no MX record: the domain's own address takes its mail
    } else if (answer.error.code == platform::DnsStatus::Ok) {
        for (const platform::MxRecord& record : answer.records)
            if (records.size() < kMaxExchangers && record.exchange != "." && !record.exchange.empty())
                records.push_back(record);
    }
    // A stable sort keeps answer order among equal preferences.
    std::stable_sort(records.begin(), records.end(), [](const platform::MxRecord& a, const platform::MxRecord& b) {
        return a.preference < b.preference;
    });
    std::vector<std::string> exchangers;
    for (std::size_t i = 0; i < records.size() && i < kMaxProbed; ++i)
        exchangers.push_back(records[i].exchange);
    return exchangers;
}

std::string SenderMail::FindMailExchanger(const std::string& domain)
{
    const std::vector<std::string> exchangers = Exchangers(domain);
    // The probes bind to the external source address. The delivery socket in Deliver binds to the
    // internal one.
    const std::string bindAddress = SourceBindAddress(m_Settings.External_source_IP, m_Settings.AutoExternalAddress);
    std::vector<std::unique_ptr<Probe>> probes;
    probes.reserve(exchangers.size());
    for (const std::string& exchanger : exchangers)
        probes.push_back(std::make_unique<Probe>(bindAddress, exchanger, m_nPort));
    // All at once: a probe still pending when the time-out has passed has
    // failed, as it would have one after the other.
    ktTimeout timeOut;
    // The time-out counts from here. Remaining() is passed to Pump, so no single wait outlasts it.
    timeOut.Start(kProbeTimeout * kMillisPerSecond);
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (;;) {
        // Once the time-out has expired, FirstAccepted counts pending probes as failed. The loop
        // therefore ends on the first pass after expiry at the latest.
        if (const std::optional<std::size_t> first = FirstAccepted(probes, timeOut.IsExpired()))
            return *first < exchangers.size() ? exchangers[*first] : std::string();
        if (loop.IsQuitting())
            throw ktConnectionEnded(FormatResourceString(TextId::Stopping));
        loop.Pump(timeOut.Remaining());
    }
}

void SenderMail::SendVirusWarningToSender(const cMessage& infected)
{
    Send(Kind::VirusWarning, infected);
}

void SenderMail::SendSpamReply(const cMessage& spam)
{
    Send(Kind::SpamReply, spam);
}

void SenderMail::Send(Kind kind, const cMessage& offending)
{
    m_Sink.WriteLogLine(
        FormatResourceString(kind == Kind::VirusWarning ? TextId::SendingVirusWarning : TextId::SendingSpamAnswer));
    std::vector<std::string> addresses;
    // A sender field with several addresses gets the mail at each in turn. With no address, the
    // mail is still built and its file deleted.
    ExtractAddresses(offending.m_Sender, addresses);
    cMessage mail;
    try {
        // Build sits inside the try, so a ktException from it is reported like a delivery failure.
        Build(kind, offending, mail);
        for (const std::string& address : addresses)
            Deliver(kind, address, mail);
    } catch (const ktException& e) {
        const std::string line = FormatResourceString(TextId::TransferFailed) + e.GetText();
        m_Sink.WriteLogLine(line);
        m_Context.Warn(line);
    }
    mail.DeleteFile();
}

void SenderMail::Build(Kind kind, const cMessage& offending, cMessage& mail) const
{
    const bool warning = kind == Kind::VirusWarning;
    // The stripped sender is used both in the To line and in the warning's block naming the
    // infected mail.
    const std::string sender = StripControlChars(offending.m_Sender);
    mail.AddData("To: " + sender + "\n");
    mail.AddData(warning
                     ? "From: Zelmor Virus Detection on " + GetLocalHostName() + "<" + m_Settings.Virus_Operator + ">\n"
                     : "From: Antispam <" + m_Settings.Spam_Operator + ">\n");
    mail.AddData(GetRfc822DateLine());
    mail.AddData("Message-ID: " + mail.OwnMessageId(HeloName(m_Settings)) + "\n");

    // The template is read from the program folder. A missing file is only logged, and the mail is
    // sent without the template's lines.
    const std::string name = warning ? "avwarn.txt" : "spamreply.txt";
    ktLineReader reader;
    if (reader.Open(m_Settings.ProgramFolder() + name, ktLineReader::Content::Bytes)) {
        const std::string subject = StripControlChars(offending.m_Subject);
        std::string line;
        bool more = false;
        do {
            // The line read by the call that returns false is still written, so the last line of
            // the file is kept.
            more = reader.ReadLine(line);
            // Only the spam reply fills in the subject; in the warning, "%1" stays as written.
            if (!warning)
                ReplaceAll(line, "%1", subject);
            mail.AddData(line + "\n");
        } while (more);
    } else {
        m_Sink.WriteLogLine("Could not open " + name + " file");
    }
    // Separates the template's text from what follows, which for the warning is the four lines
    // naming the infected mail.
    mail.AddData("\n");
    if (warning) {
        mail.AddData("From:      " + sender + "\n");
        mail.AddData("To:        " + StripControlChars(offending.m_ToText) + "\n");
        mail.AddData("Subject:   " + StripControlChars(offending.m_Subject) + "\n");
        mail.AddData("Virusname: " + StripControlChars(offending.m_VirusName) + "\n");
    }
    mail.Flush();
}

void SenderMail::Deliver(Kind kind, const std::string& address, cMessage& mail)
{
    const bool warning = kind == Kind::VirusWarning;
    // Only the domain of the first address in `address` is used to find the exchanger.
    const std::string domain = GetFirstAddressDomain(address);
    const std::string host = FindMailExchanger(domain);
    ktSocket socket;
    socket.m_pSink = &m_Sink;
    // The warning allows 180 s per socket wait, the spam reply 30 s.
    socket.m_nTimeout = warning ? kWarningTimeout : kReplyTimeout;
    // Every one of these failures throws the same NoExchangerReached error naming the domain,
    // which ends Send for the addresses still left.
    if (host.empty() ||
        !socket.CreateBound(0, SOCK_STREAM, platform::kNotifyAll,
                            SourceBindAddress(m_Settings.Internal_source_IP, m_Settings.AutoInternalAddress)) ||
        !socket.Connect(host, m_nPort) || !socket.IsConnected())
        throw ktException::FromTable(TextId::NoExchangerReached, domain.c_str());

    SmtpClientSession session(socket);
    // The warning drops the lines the server sent unasked before each
    // command of the envelope.
    const auto envelope = [&](SmtpStage stage, const std::string& command) {
        // Only the warning drops unasked lines; the spam reply sends its envelope commands without
        // doing so.
        if (warning)
            session.DropUnasked();
        return session.Command(stage, command);
    };
    Expect(session.ReadReply(SmtpStage::Greeting), IsReady, TextId::MailServerNoAnswer);
    Expect(envelope(SmtpStage::Helo, "HELO " + HeloName(m_Settings)), IsPositive, TextId::HeloRefused);
    // The empty argument matches the empty envelope sender of the MAIL FROM command below.
    if (warning)
        m_Sink.WriteLogLine(FormatResourceString(TextId::MailFrom, ""));
    Expect(envelope(SmtpStage::MailFrom, "MAIL FROM:<>"), IsPositive, TextId::SenderRefused);
    Expect(envelope(SmtpStage::RcptTo, "RCPT TO:<" + address + ">"), IsPositive, TextId::RecipientRefused);
    if (warning)
        m_Sink.WriteLogLine(FormatResourceString(TextId::ForwardedTo, address.c_str()));
    Expect(session.Command(SmtpStage::Data, "DATA"), IsGoAhead, TextId::DataRefused);
    session.CheckNothingBeforeData();
    mail.SendBody(socket);
    {
        // Example: a Timeout of 60 and a 45 000-byte mail allow 60 + 15 = 75 s for the final
        // reply. This limit applies only inside this block.
        const ktSocketTimeoutScope wait(socket,
                                        m_Settings.Timeout + static_cast<int>(mail.GetSize() / kBytesPerExtraSecond));
        Expect(session.ReadReply(SmtpStage::EndOfData), IsPositive, TextId::EndOfDataRefused);
    }
    // QUIT is sent without reading its reply, then the socket is closed.
    session.Send(SmtpStage::Quit, "QUIT");
    socket.Close();
}
