// The notification mails of the cycle: short mails to the postmaster (or, for
// the customer rules file, to its notification address) that the cycle puts
// into the queue, so that delivery hands them over like fetched mail.
//
// Each kind is one row of a table: its From form, its subject and its body.
// Every mail has the header lines To, From, Date, Message-ID and Subject, an
// empty line and the body, each line ending in CR LF.

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/cycle/MessageSetAside.h"

#include "common/ktUtil.h"
#include "message/cMessage.h"

#include <string_view>

namespace {

using Kind = CMailCycle::NotificationKind;

enum class FromForm {
    Blank,   // "From: Your Zelmor software on HOST <ADDRESS>"
    NoBlank, // "From: Your Zelmor software on HOST<ADDRESS>"
    Plain,   // "From: Zelmor software on HOST <POSTMASTER>"
};

// Placeholders in the body lines: a line that is exactly one of these is
// replaced by the text it names.
constexpr std::string_view kMovedLine = "@MOVED@";   // where the mail was moved to in "badmail"
constexpr std::string_view kIgnoreLine = "@IGNORE@"; // the ignore line, on how to look at that copy
constexpr std::string_view kFileLine = "@FILE@";     // a text followed by the file name
constexpr std::string_view kReplyLine = "@REPLY@";   // a text followed by the reply

// Body lines too long for one literal.
constexpr std::string_view kSpamReason = "Your Exchange server did not accept an incoming email, probably because of "
                                         "spam content or a blocked IP address in the mail header.";
constexpr std::string_view kInvestigateLine = "Please investigate this. We recommend excluding the Zelmor folder from "
                                              "your virus scanner to keep this from happening.";
constexpr std::string_view kRuleLine = "You can also normally ignore this message safely and create an outlook rule "
                                       "to move it to some folder for later reference.";

constexpr std::string_view kBadmailSubject = "Subject: WARNING: Zelmor moved incoming email to BADMAIL folder";

struct Notification {
    Kind kind;
    FromForm from;
    std::string_view subject; // followed by " [Server: HOST]"
    std::vector<std::string_view> body;
};

const std::vector<Notification>& Notifications()
{
    static const std::vector<Notification> table = {
        {Kind::NoSender,
         FromForm::Blank,
         kBadmailSubject,
         {"Hi, this is your Zelmor software", "",
          "Your Exchange server did not accept an incoming email because it specified no sender email address.",
          kMovedLine, kIgnoreLine}},
        {Kind::Recipient,
         FromForm::Blank,
         kBadmailSubject,
         {"Hi, this is your Zelmor software", "",
          "Your Exchange server did not accept an incoming email because of the email recipient.", kMovedLine,
          kIgnoreLine}},
        {Kind::RecipientAtRcpt,
         FromForm::NoBlank,
         kBadmailSubject,
         {"Hi, this is your Zelmor software", "",
          "Your Exchange server did not accept an incoming email because of the email recipient.", kMovedLine,
          kIgnoreLine}},
        {Kind::Size,
         FromForm::Blank,
         "Subject: WARNING: Zelmor moved large incoming email to TOOLARGE folder",
         {"Hi, this is your Zelmor software", "",
          "Your SMTP server did not accept an incoming email because of its size.", kFileLine, kIgnoreLine}},
        {Kind::MailLoop,
         FromForm::NoBlank,
         "Subject: WARNING: Zelmor moved email to BADMAIL folder",
         {"Hi, this is your Zelmor software", "",
          "Your Exchange/SMTP server did not accept an incoming email because it seems to cause a mail loop.",
          kMovedLine, kIgnoreLine}},
        {Kind::SpamContent,
         FromForm::NoBlank,
         kBadmailSubject,
         {"Hi, this is your Zelmor software", "", kSpamReason, kReplyLine, kMovedLine, kIgnoreLine}},
        {Kind::JudgedSpam,
         FromForm::NoBlank,
         kBadmailSubject,
         {"Hi, this is your Zelmor software", "",
          "Your Exchange server did not accept an incoming email because it is judged to be spam.", kMovedLine,
          kIgnoreLine}},
        {Kind::Refused,
         FromForm::Blank,
         kBadmailSubject,
         {"Hi, this is your Zelmor software", "",
          "Your Exchange server refused an incoming email permanently in several mail cycles.", kReplyLine, kMovedLine,
          kIgnoreLine}},
        {Kind::Stuck,
         FromForm::Blank,
         "Subject: WARNING: Zelmor could not fetch an email and left it on the server",
         {"Hi, this is your Zelmor software", "", kReplyLine}},
        {Kind::MissingFile,
         FromForm::Plain,
         "Subject: WARNING: Zelmor detected missing Message file",
         {kFileLine, "the message file suddenly disappeared.", "",
          "WARNING: This normally means a virus scanner that is active on your Zelmor machine found a virus.",
          "in one of the emails downloaded and deleted the file.", kInvestigateLine, kRuleLine}},
        {Kind::RulesFile, FromForm::Blank, "Subject: WARNING: Fehler beim Laden des Vestral Datenfiles", {kReplyLine}},
        {Kind::UnscannedHeld,
         FromForm::Blank,
         "Subject: WARNING: Zelmor holds incoming email that could not be scanned for viruses",
         {"Hi, this is your Zelmor software", "", kReplyLine}},
        {Kind::UnscannedGoesOn,
         FromForm::Blank,
         "Subject: Zelmor delivers the email it held for want of a virus scan",
         {"Hi, this is your Zelmor software", "", kReplyLine}},
    };
    return table;
}

const Notification& NotificationOf(Kind kind)
{
    for (const Notification& row : Notifications())
        if (row.kind == kind)
            return row;
    return Notifications().front(); // every kind has a row
}

// The line that says where the mail's copy went: `copy` in `folder`.
std::string MovedLine(std::string_view folder, const std::string& copy)
{
    return "Zelmor moved the email into the " + std::string(folder) + " folder as the file " + copy + ".";
}

// The text that a kFileLine or kReplyLine stands for in `kind`.
std::string FileLine(Kind kind, const std::string& file, const std::string& tooLargeCopy)
{
    if (kind == Kind::Size)
        return MovedLine("toolarge", tooLargeCopy);
    return "While downloading an email to the message file " + file;
}

std::string ReplyLine(Kind kind, const std::string& reason)
{
    if (kind == Kind::RulesFile)
        return "Beim Laden des rules.txt Datenfiles trat dieser Fehler auf: " + reason + ".";
    if (kind == Kind::Stuck || kind == Kind::UnscannedHeld || kind == Kind::UnscannedGoesOn)
        return reason; // the whole line
    return "Exchange error message was: " + reason;
}

} // namespace

std::unique_ptr<cMessage> CMailCycle::BuildNotification(NotificationKind kind, const cMessage* affected,
                                                        const std::string& reason)
{
    const Notification& row = NotificationOf(kind);
    const std::string host = GetLocalHostName();
    const std::string address = kind == Kind::RulesFile ? m_Settings.notification_email : m_Settings.Postmaster;
    const std::string file = affected != nullptr ? affected->GetFileName() : std::string();
    const auto copyIn = [&](std::string_view folder) {
        return affected != nullptr ? InProgramFolder(folder) + "/" + SetAsideName(*affected) : std::string();
    };

    auto notification = std::make_unique<cMessage>();
    std::string text = "To: " + address + "\r\n";
    switch (row.from) {
    case FromForm::Blank:
        text += "From: Your Zelmor software on " + host + " <" + address + ">\r\n";
        break;
    case FromForm::NoBlank:
        text += "From: Your Zelmor software on " + host + "<" + address + ">\r\n";
        break;
    case FromForm::Plain:
        text += "From: Zelmor software on " + host + " <" + m_Settings.Postmaster + ">\r\n";
        break;
    }
    text += GetRfc822DateLine(m_Now());
    text += "Message-ID: " + notification->OwnMessageId(HeloName(m_Settings)) + "\r\n";
    text += std::string(row.subject) + " [Server: " + host + "]\r\n";
    text += "\r\n";
    for (const std::string_view line : row.body) {
        if (line == kMovedLine)
            text += MovedLine("badmail", copyIn("badmail"));
        else if (line == kIgnoreLine)
            text += "You can ignore this message or check out the downloaded mail in that file: it is a plain mail "
                    "message (RFC 5322) that any mail program or text viewer opens.";
        else if (line == kFileLine)
            text += FileLine(kind, file, copyIn("toolarge"));
        else if (line == kReplyLine)
            text += ReplyLine(kind, reason);
        else
            text += line;
        text += "\r\n";
    }

    notification->m_bTrustedSource = true;
    // The service's own text: nothing to scan, and it must reach the
    // postmaster while mail is held for want of a virus scan.
    notification->m_bVirusChecked = true;
    notification->AddData(text);
    notification->Flush();
    notification->Compact();
    if (kind != Kind::RulesFile) {
        notification->m_bDistribute = false;
        notification->m_ForwardAllTo = m_Settings.Postmaster;
    }
    DeliveryState state;
    state.made = true;
    state.StoreIn(*notification);
    return notification;
}

void CMailCycle::QueueNotification(NotificationKind kind, const cMessage* affected, const std::string& reason)
{
    m_Queue.push_back(*BuildNotification(kind, affected, reason));
}
