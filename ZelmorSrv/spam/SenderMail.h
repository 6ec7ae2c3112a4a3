#pragma once
// Mail of the service's own sent straight to the mail exchanger of another
// party's domain, without the company's server: a virus warning to the sender
// of an infected mail, an automatic answer to the sender of a spam mail, and
// the look-up of the exchanger both use. No step of the cycle sends them on
// its own; they are there for callers that decide to.
//
// The mail: "To:" the sender, a From line of the service, a Date line, the
// template file of the program folder ("avwarn.txt", "spamreply.txt" with
// every "%1" replaced by the spam mail's subject; the template continues the
// header up to its first empty line, then gives the text), and for the virus
// warning four lines naming the infected mail. It is sent with an empty
// envelope sender ("MAIL FROM:<>"), so nothing bounces back to the service,
// through the SMTP client that the delivery and the relay use
// (SmtpClientSession): replies of several lines are read whole, any 2xx
// accepts a command, and a reply that comes before the mail's text ends the
// send.
//
// Hostile input: the sender, To text and subject come from received mail; the
// texts put into the mail are cut to printable bytes (StripControlChars), so
// they add no line of their own, and a command holding a line break is
// refused (SmtpClientSession); the server's replies are read within the
// session's and the socket's limits and reach the log only as printable bytes.
// The DNS answer is bounded by platform/dns, at most kMaxExchangers of its
// records are sorted and the first kMaxProbed of them probed.
//
// Time: the exchangers of a look-up are probed all at once, so the look-up
// takes at most the resolver's time limit for the MX query
// (platform::DnsResolver, 20 s) and then kProbeTimeout (which covers the
// look-up of the exchangers' addresses): 25 s in all, however many
// exchangers never answer.
//
// Failures: a refusal or a broken connection ends the whole send: message 61
// with the reason is logged (and reported to the context's warning sink, a
// warning event when Enable_Eventlog is set); addresses not yet served get
// nothing. The built mail's file is deleted in every case. Threads: the
// calling thread (the service thread); every wait pumps its loop, and once
// the loop is asked to quit a wait ends at once with ktConnectionEnded.

#include "ZelmorSrv/checks/CheckContext.h"

#include <cstddef>
#include <string>
#include <vector>

class cMessage;

class SenderMail {
public:
    // At most this many MX records of an answer are used.
    static constexpr std::size_t kMaxExchangers = 1999;
    // Of those, by preference, at most this many are probed.
    static constexpr std::size_t kMaxProbed = 10;
    // The time the probe connections may take together, in seconds.
    static constexpr int kProbeTimeout = 5;

    // The context's log takes the log lines, its warning sink the warning
    // events; `port` is the SMTP port of mail exchangers (25; tests give
    // their own).
    SenderMail(CheckContext context, unsigned port)
        : m_Context(std::move(context)), m_Settings(m_Context.settings), m_Sink(m_Context.log), m_nPort(port)
    {
    }

    // The first exchanger of `domain` (by preference, equal ones in answer
    // order) that takes a connection on the SMTP port within kProbeTimeout;
    // a domain without MX records stands for itself (its address record).
    // "" when none takes one or the look-up fails. Throws
    // ktConnectionEnded when the loop is asked to quit.
    std::string FindMailExchanger(const std::string& domain);

    void SendVirusWarningToSender(const cMessage& infected);
    void SendSpamReply(const cMessage& spam);

private:
    enum class Kind { VirusWarning, SpamReply };

    // Builds the mail of `kind` about `offending` and sends it to each sender
    // address; never throws.
    void Send(Kind kind, const cMessage& offending);
    void Build(Kind kind, const cMessage& offending, cMessage& mail) const;
    // One SMTP dialogue to the exchanger of `address`; throws ktException.
    void Deliver(Kind kind, const std::string& address, cMessage& mail);
    // The exchangers of `domain` to probe, in order.
    static std::vector<std::string> Exchangers(const std::string& domain);

    CheckContext m_Context;
    // The sender only reads the settings.
    const Zelmor_Configuration& m_Settings;
    Dialog_with_Logfile_and_Trigger& m_Sink;
    unsigned m_nPort;
};
