#include "ZelmorSrv/spam/SenderMail.h"

#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktSocket.h"
#include "common/ktUtil.h"
#include "message/cMessage.h"
#include "platform/dns/DnsResolver.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sys/socket.h>
#include <vector>

namespace {

// Socket time-outs of the two mails, in seconds.
constexpr int kWarningTimeout = 180;
constexpr int kReplyTimeout = 30;
// The reply after the mail's text may take a second more per this many bytes.
constexpr std::int64_t kBytesPerExtraSecond = 3000;

int ReplyCode(const std::string& line)
{
    int code = 0;
    std::from_chars(line.data(), line.data() + line.size(), code);
    return code;
}

void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement)
{
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

} // namespace

std::string SenderMail::FindMailExchanger(const std::string& domain)
{
    const platform::MxRecords answer = platform::DnsResolver::ForThisThread().QueryMxNow(domain);
    std::vector<platform::MxRecord> exchangers;
    if (answer.error.code == platform::DnsStatus::NotFound) {
        exchangers.push_back({domain, 0}); // no MX record: the domain's own address takes its mail
    } else if (answer.error.code == platform::DnsStatus::Ok) {
        for (const platform::MxRecord& record : answer.records)
            if (exchangers.size() < kMaxExchangers && record.exchange != "." && !record.exchange.empty())
                exchangers.push_back(record);
    }
    std::stable_sort(
        exchangers.begin(), exchangers.end(),
        [](const platform::MxRecord& a, const platform::MxRecord& b) { return a.preference < b.preference; });
    for (const platform::MxRecord& exchanger : exchangers)
        if (Probe(exchanger.exchange))
            return exchanger.exchange;
    return {};
}

bool SenderMail::Probe(const std::string& host)
{
    ktSocket socket;
    socket.m_pSink = &m_Sink;
    socket.m_nTimeout = kProbeTimeout;
    try {
        const bool connected = ConnectBound(
            socket, SourceBindAddress(m_Settings.External_source_IP, m_Settings.AutoExternalAddress), host);
        socket.Close();
        return connected;
    } catch (const ktConnectionEnded&) {
        throw; // the service is stopping
    } catch (const ktException&) {
        return false;
    }
}

bool SenderMail::ConnectBound(ktSocket& socket, const std::string& bindAddress, const std::string& host) const
{
    return socket.CreateBound(0, SOCK_STREAM, platform::kNotifyAll, bindAddress) && socket.Connect(host, m_nPort) &&
           socket.IsConnected();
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
    ExtractAddresses(offending.m_Sender, addresses);
    cMessage mail;
    try {
        Build(kind, offending, mail);
        for (const std::string& address : addresses)
            Deliver(kind, address, mail);
    } catch (const ktException& e) {
        const std::string line = FormatResourceString(TextId::TransferFailed) + e.GetText();
        m_Sink.WriteLogLine(line);
        if (m_Settings.Enable_Eventlog)
            m_WarningEvent(line);
    }
    mail.DeleteFile();
}

void SenderMail::Build(Kind kind, const cMessage& offending, cMessage& mail) const
{
    const bool warning = kind == Kind::VirusWarning;
    const std::string sender = StripControlChars(offending.m_Sender);
    mail.AddData("To: " + sender + "\n");
    mail.AddData(warning
                     ? "From: Zelmor Virus Detection on " + GetLocalHostName() + "<" + m_Settings.Virus_Operator + ">\n"
                     : "From: Antispam <" + m_Settings.Spam_Operator + ">\n");
    mail.AddData(GetRfc822DateLine());

    const std::string name = warning ? "avwarn.txt" : "spamreply.txt";
    ktLineReader reader;
    if (reader.Open(m_Settings.ProgramFolder + name, ktLineReader::Content::Bytes)) {
        const std::string subject = StripControlChars(offending.m_Subject);
        std::string line;
        bool more = false;
        do {
            more = reader.ReadLine(line);
            if (!warning)
                ReplaceAll(line, "%1", subject);
            mail.AddData(line + "\n");
        } while (more);
    } else {
        m_Sink.WriteLogLine("Could not open " + name + " file");
    }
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
    const std::string domain = GetFirstAddressDomain(address);
    const std::string host = FindMailExchanger(domain);
    ktSocket socket;
    socket.m_pSink = &m_Sink;
    socket.m_nTimeout = warning ? kWarningTimeout : kReplyTimeout;
    if (host.empty() ||
        !ConnectBound(socket, SourceBindAddress(m_Settings.Internal_source_IP, m_Settings.AutoInternalAddress), host))
        throw ktException::FromTable(TextId::NoExchangerReached, domain.c_str());

    // One step: the command, then its reply line, which must carry `expected`.
    // Lines still waiting (the rest of a reply of several lines) are dropped first.
    const auto step = [&](const std::string& command, int expected, TextId refusal) {
        if (!command.empty()) {
            socket.Drain();
            socket.WriteLine(command + "\r\n");
        }
        const std::string reply = socket.ReadReply();
        if (ReplyCode(reply) != expected)
            throw ktException::FromTable(refusal, StripControlChars(reply).c_str());
    };
    step({}, 220, TextId::MailServerNoAnswer);
    step("HELO " + HeloName(m_Settings), 250, TextId::HeloRefused);
    if (warning)
        m_Sink.WriteLogLine(FormatResourceString(TextId::MailFrom, ""));
    step("MAIL FROM: <>", 250, TextId::SenderRefused);
    step("RCPT TO: <" + address + ">", 250, TextId::RecipientRefused);
    if (warning)
        m_Sink.WriteLogLine(FormatResourceString(TextId::ForwardedTo, address.c_str()));
    step("DATA", 354, TextId::DataRefused);
    mail.SendBody(socket);
    socket.m_nTimeout = m_Settings.Timeout + static_cast<int>(mail.GetSize() / kBytesPerExtraSecond);
    step({}, 250, TextId::EndOfDataRefused);
    socket.m_nTimeout = warning ? kWarningTimeout : kReplyTimeout;
    socket.WriteLine("QUIT\r\n");
    socket.Close();
}
