#include "ZelmorSrv/antivirus/VirusCheck.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktUtil.h"
#include "message/HeldMail.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"

#include <optional>

namespace antivirus {
namespace {

using resources::TextId;
using Kind = platform::VirusScanOutcome::Kind;

// The head of the notification that wraps `message`, up to the empty line
// before the received mail.
std::string NotificationHead(const AntivirusContext& av, const cMessage& message, const std::string& scanOutput,
                             const std::string& boundary)
{
    const std::string& op = av.settings.Virus_Operator;
    std::string head;
    const auto line = [&head](const std::string& text) { head += text + "\r\n"; };
    line("To: " + op);
    line("From: Zelmor Virus Detection on " + GetLocalHostName() + " <" + op + ">");
    head += GetRfc822DateLine(); // a whole line
    line("Message-ID: " + message.OwnMessageId(HeloName(av.settings)));
    line("MIME-Version: 1.0");
    line("Content-Type: Multipart/Mixed;");
    line("  boundary=\"" + boundary + "\"");
    line("Subject: " + FormatResourceString(TextId::VirusAttention));
    line("");
    line("This is a multi-part message in MIME format.");
    line("");
    line("--" + boundary);
    line("Content-Type: text/plain;");
    line("Content-Transfer-Encoding: 7bit");
    line("");
    line(FormatResourceString(TextId::VirusWarningText));
    line("");
    line(FormatResourceString(TextId::VirusCameFrom) + message.m_Sender);
    line(FormatResourceString(TextId::VirusSentTo) + message.m_ToText);
    line(FormatResourceString(TextId::VirusWithSubject) + message.m_Subject);
    line(FormatResourceString(TextId::VirusType) + message.m_VirusName);
    line("");
    line(FormatResourceString(TextId::VirusScannerOutput));
    line("");
    line(scanOutput);
    line("");
    line("--" + boundary);
    line("Content-Type: message/rfc822;");
    line(std::string("\tname=\"") + kVirusMailName + "\"");
    line("Content-Transfer-Encoding: 7bit");
    line("Content-Disposition: attachment;");
    line(std::string("\tfilename=\"") + kVirusMailName + "\"");
    line("");
    return head;
}

void ApplyAction(const AntivirusContext& av, cMessage& message)
{
    const std::string& op = av.settings.Virus_Operator;
    switch (av.settings.AV_Deliver_or_Divert) {
    case kVirusDivertToOperator:
        message.m_bDistribute = false;
        message.m_ForwardAllTo = op;
        message.SetHeader("X-ZELMOR-TARGETADDRESS", op);
        break;
    case kVirusCopyToOperator:
        message.m_ForwardAllTo += " " + op;
        message.m_Recipients += " " + op;
        break;
    case kVirusDelete:
        message.m_bDelete = true;
        break;
    default:
        break;
    }
}

// Wraps the infected message into its notification and applies the action.
// Throws ktException when the wrap fails: the file is then as it was, and the
// mail must not go on unwrapped.
void HandleInfected(AntivirusContext& av, cMessage& message, const std::string& scanOutput)
{
    // The header analysis leaves a blank after the subject; the quotes hold the subject alone.
    const std::string subject(TrimWhiteSpace(message.m_Subject));
    av.log.WriteLogLine(FormatResourceString(TextId::VirusFound, message.m_VirusName.c_str(), subject.c_str(),
                                             message.m_Sender.c_str()));
    try {
        const std::string boundary = "------=_NextPart_" + NewMessageFileStem();
        message.WrapAsAttachment(NotificationHead(av, message, scanOutput, boundary), boundary);
    } catch (const ktException& e) {
        throw ktException(FormatResourceString(TextId::WrapFailed, message.m_VirusName.c_str(), e.GetText().c_str()));
    }
    try {
        ApplyAction(av, message);
    } catch (const ktException& e) {
        av.log.WriteLogLine(e.GetText());
    }
}

// Begins the scans of the queue's unchecked mails not begun yet (those of
// earlier cycles, rule copies) on the engine's worker threads, so that the
// wall time follows the cores; the check below then takes their results, and
// logs and acts on them, mail by mail in queue order.
void ScanQueueAhead(AntivirusContext& av, const cMessageQueue& queue)
{
    if (!av.engine.Started())
        return;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::unique_ptr<cMessage> message = queue.Load(i);
        if (!message->m_bVirusChecked)
            av.engine.ScanSoon(message->FilePath());
    }
}

// Scans the queued `message` at `index` unless it was scanned before (no
// value then), and acts on what was found. Throws ktException when an
// infected mail cannot be wrapped (its queue entry is then as it was).
std::optional<platform::VirusScanOutcome> CheckOne(AntivirusContext& av, cMessageQueue& queue, std::size_t index,
                                                   cMessage& message)
{
    av.log.WriteLogLine(FormatResourceString(TextId::ScanningMail, static_cast<int>(index + 1)));
    if (message.m_bVirusChecked)
        return std::nullopt;
    platform::VirusScanOutcome outcome = message.ScanForVirus(av.settings.Enable_Antivirus, av.engine);
    if (outcome.kind == Kind::Failed) {
        // Left unmarked: a later cycle scans it.
        if (av.engine.Started())
            av.log.WriteLogLine(
                FormatResourceString(TextId::MailNotScanned, static_cast<int>(index + 1), outcome.text.c_str()));
        return outcome;
    }
    message.m_bVirusChecked = true;
    if (outcome.kind == Kind::Infected) {
        message.m_bVirusFound = true;
        HandleInfected(av, message, outcome.text);
        // The rewrites keep the mark, but the message must never be wrapped twice.
        message.m_bVirusChecked = true;
    }
    queue.Store(index, message);
    return outcome;
}

// Reports that mail is now held for want of a scan (`holding`) or goes on
// again, with `text`: in the log, as a warning event and to the postmaster.
void ReportHoldChange(AntivirusContext& av, bool holding, const std::string& text)
{
    av.engine.m_bHoldReported = holding;
    av.log.WriteLogLine(text);
    if (av.warningEvent)
        av.warningEvent(text);
    if (!av.notifyPostmaster)
        return;
    try {
        av.notifyPostmaster(holding, text);
    } catch (const ktException& e) {
        av.log.WriteLogLine(e.GetText());
    }
}

} // namespace

void StoreChangedSetting(AntivirusContext& av, const SettingMember& member)
{
    if (const platform::RegistryStatus status = StoreSetting(member, av.settings); !status)
        av.log.WriteLogLine(FormatResourceString(TextId::SettingNotStored, std::string(SettingOf(member).name).c_str(),
                                                 status.text.c_str()));
}

void StoreVirusEngineVersion(AntivirusContext& av)
{
    StoreChangedSetting(av, &Zelmor_Configuration::AV_Current_Version);
}

bool StartVirusEngineForCycle(AntivirusContext& av)
{
    if (av.settings.Enable_Antivirus != kAntivirusIntegrated)
        return false;
    VirusEngine& engine = av.engine;
    const bool started = engine.StartVirusEngine(av.settings.ProgramFolder(), av.settings.AV_Current_Version);
    StoreVirusEngineVersion(av);
    if (!started && !engine.m_bUnavailableReported) {
        av.log.WriteLogLine(FormatResourceString(TextId::EngineNotWorking, engine.LastError().c_str()));
        engine.m_bUnavailableReported = true;
    } else if (started && engine.m_bUnavailableReported) {
        av.log.WriteLogLine(FormatResourceString(TextId::EngineWorksAgain, av.settings.AV_Current_Version.c_str()));
        engine.m_bUnavailableReported = false;
    }
    return started;
}

void ReadyVirusEngine(AntivirusContext& av)
{
    if (av.settings.Enable_Antivirus == kAntivirusIntegrated && av.engine.Loaded())
        av.engine.StartVirusEngine(av.settings.ProgramFolder(), av.settings.AV_Current_Version);
}

void ScanSoon(AntivirusContext& av, const std::string& path)
{
    if (av.settings.Enable_Antivirus == kAntivirusIntegrated)
        av.engine.ScanSoon(path);
}

void CheckVirus(AntivirusContext& av)
{
    cMessageQueue& queue = av.queue;
    HeldMail& held = av.held;
    // Whatever was scanned ahead and not asked for goes with the check.
    struct DropScansAhead {
        VirusEngine& engine;
        ~DropScansAhead() { engine.DropScansAhead(); }
    } drop{av.engine};
    if (av.settings.Enable_Antivirus != kAntivirusIntegrated) {
        // The administrator's choice: what was held goes on unscanned.
        if (av.engine.m_bHoldReported)
            ReportHoldChange(av, false, FormatResourceString(TextId::HeldMailReleasedUnscanned));
        return;
    }
    if (queue.empty())
        return;
    av.log.WriteLogLine(FormatResourceString(TextId::VirusCheckStarts));
    const bool started = StartVirusEngineForCycle(av);
    ScanQueueAhead(av, queue);

    bool infected = false;
    bool passedOver = false;
    int notScanned = 0;
    // Why mail is held: without an engine why it did not start, else why the
    // last mail held was not scanned.
    std::string heldWhy = started ? "" : av.engine.LastError();
    const HeldMail::Log log = [&av](const std::string& line) { av.log.WriteLogLine(line); };
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::unique_ptr<cMessage> message = queue.Load(i);
        std::optional<platform::VirusScanOutcome> outcome;
        // A held mail is not scanned in this cycle; a failed check holds it.
        if (!held.Check(*message, TextId::CheckNameVirus, log, [&] { outcome = CheckOne(av, queue, i, *message); })) {
            passedOver = true;
        } else if (outcome && outcome->kind == Kind::Failed) {
            // Never delivered unscanned: it waits in the queue for a scan.
            held.Hold(message->GetFileName());
            ++notScanned;
            if (started)
                heldWhy = std::move(outcome->text);
        } else if (outcome && outcome->kind == Kind::Infected) {
            infected = true;
        }
    }
    if (notScanned > 0)
        av.log.WriteLogLine(FormatResourceString(TextId::MailsNotScanned, notScanned));
    else if (!infected && !passedOver)
        av.log.WriteLogLine(FormatResourceString(TextId::NoVirusFound));

    // Held mail goes on again only once a working engine scanned it.
    if (notScanned > 0 && !av.engine.m_bHoldReported)
        ReportHoldChange(av, true, FormatResourceString(TextId::UnscannedMailHeld, heldWhy.c_str()));
    else if (notScanned == 0 && av.engine.m_bHoldReported && av.engine.Started())
        ReportHoldChange(av, false, FormatResourceString(TextId::HeldMailScanned));
}

} // namespace antivirus
