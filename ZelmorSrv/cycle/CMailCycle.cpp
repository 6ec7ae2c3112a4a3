#include "ZelmorSrv/cycle/CMailCycle.h"

#include "ZelmorSrv/antivirus/SignatureUpdate.h"
#include "ZelmorSrv/antivirus/VirusCheck.h"
#include "ZelmorSrv/archive/MailArchive.h"
#include "ZelmorSrv/cycle/HostResolution.h"
#include "ZelmorSrv/relay/RelaySender.h"
#include "ZelmorSrv/spam/SenderMail.h"
#include "ZelmorSrv/spam/SpamCheck.h"
#include "ZelmorSrv/spam/SpamServerList.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"

#include <exception>

CMailCycle::CMailCycle(Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log, TimeSource now,
                       CycleHooks& hooks)
    : m_Now(std::move(now)), m_Settings(settings), m_Log(log), m_Hooks(hooks)
{
}

CMailCycle::~CMailCycle() = default;

std::time_t CMailCycle::SystemTime()
{
    return std::time(nullptr);
}

bool CMailCycle::StopRequested()
{
    return platform::EventLoop::ForThisThread().IsQuitting();
}

void CMailCycle::RunMailCycle(int mode)
{
    if (m_bCycleRunning || StopRequested())
        return;
    m_bCycleRunning = true;
    const CycleHostResolver resolver; // a name that found no address is asked once per cycle
    m_MailboxConnections.tlsVariantsToStore.clear();
    m_nCycleCounter = NextCycleCounter(m_nCycleCounter);
    m_MailboxConnections.autoAddressProbed = false;
    m_FileFailureReasons.NewCycle();
    m_HeldMail.Clear();

    if (m_Settings.Use_Dialup && !m_Hooks.DialUpForCycle()) {
        m_bCycleRunning = false;
        return;
    }

    // Loading and fetching. A failure here ends the fetching only: the checks
    // below still run over everything queued. Without accounts (mail from the
    // pickup folder only) nothing is fetched, but the sender replacements and
    // the customer rules are loaded all the same: delivery and the pickup
    // import use them.
    GuardedStep([&] {
        LoadSentIds();
        LoadDownloadedUids();
        LoadMessageQueue();
        m_Hooks.CycleHook();
        CheckVirusUpdate(mode);
        ReadyVirusEngine();
        m_Log.WriteLogLine(m_Settings.Accounts.empty() ? FormatResourceString(TextId::RetrievalFailed) +
                                                             FormatResourceString(TextId::NoAccounts)
                                                       : FormatResourceString(TextId::RetrievalTriggered));
        m_Settings.LoadReplacements();
        if (m_Settings.enable)
            LoadCustomerRules();
        // Fetched mail goes only onto a disk that took the queue file.
        if (mode == 0 && !m_QueueFile.Saved())
            throw ktException::FromTable(TextId::NoFetchQueueNotSaved);
        if (mode == 0)
            for (POP3_IMAP_Properties& account : m_Settings.Accounts)
                if (!StopRequested() && AccountsTurn(m_nCycleCounter, account.Schedule_delay))
                    DownloadAccount(account);
    });
    GuardedStep([&] {
        PruneDownloadedUids();
        SaveMessageQueue();
    });

    // The checks. A mail whose check failed is held (HeldMail.h): it stays
    // queued for the next cycle, the others go on. Mail is delivered only when
    // the checks ran to their end over the queue; when the queue itself failed
    // them, it all stays queued, unchecked, for the next cycle.
    const bool checked = GuardedStep([&] {
        CheckVirus();
        CheckSpam();
        ArchiveMessages();
    });
    GuardedStep([&] {
        SaveMessageQueue();
        SendOutgoingIfDue(true);
        StoreTlsVariants();
    });

    if (StopRequested())
        m_Log.WriteLogLine(FormatResourceString(TextId::CycleCutShort));
    else if (checked)
        DeliverQueue();
    SaveMessageQueue();

    if (m_Settings.Use_Dialup) {
        try {
            m_Hooks.HangUpAfterCycle();
        } catch (...) { // NOLINT(bugprone-empty-catch): a failed hang-up is logged where it is detected
        }
    }

    SaveSentIds();
    ClearSentIds();
    SaveDownloadedUids();
    ClearDownloadedUids();
    SaveIpCache();
    m_Hooks.CycleHook();
    SaveMessageQueue();
    ClearMessageQueue();

    m_bFirstCycle = false;
    m_bCycleRunning = false;
}

void CMailCycle::StoreTlsVariants()
{
    // Only the values the cycle changed: the rest of the store may hold what
    // another program saved since the cycle's settings were loaded.
    for (const POP3_IMAP_Properties& account : m_MailboxConnections.tlsVariantsToStore)
        if (const platform::RegistryStatus status = Zelmor_Configuration::StoreAccountTlsVariant(account); !status)
            m_Log.WriteLogLine(FormatResourceString(
                TextId::SettingNotStored, ("the TLS variant of " + account.Displayname).c_str(), status.text.c_str()));
    m_MailboxConnections.tlsVariantsToStore.clear();
}

bool CMailCycle::GuardedStep(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const ktException& e) {
        m_Log.WriteLogLine(FormatResourceString(TextId::RetrievalFailed) + e.GetText());
    } catch (const std::exception&) {
        m_Log.WriteLogLine(FormatResourceString(TextId::RetrievalFailed) + "Unknown Error");
    }
    return false;
}

void CMailCycle::LoadCustomerRules()
{
    try {
        m_Settings.LoadVestralRules();
    } catch (const ktException& e) {
        m_Log.WriteLogLine(e.GetText());
        if (!m_Settings.RulesFileErrorNotified) {
            QueueNotification(NotificationKind::RulesFile, nullptr, e.GetText());
            m_Settings.RulesFileErrorNotified = true;
        }
    }
}

// ---- The queue file ------------------------------------------------------------------

void CMailCycle::SaveMessageQueue()
{
    m_QueueFile.Save();
}

void CMailCycle::LoadMessageQueue()
{
    m_QueueFile.Load();
}

void CMailCycle::ClearMessageQueue()
{
    m_bOutgoingWaiting = RelaySender::HasOutgoing(m_Queue);
    m_Queue.clear();
}

// ---- The checks -----------------------------------------------------------------------

CheckContext CMailCycle::Checks()
{
    return {m_Settings, m_Log, m_WarningEvents, m_Now, m_Queue, m_HeldMail};
}

// ---- Antivirus ---------------------------------------------------------------------

AntivirusContext CMailCycle::Antivirus()
{
    return {Checks(), m_VirusEngine, [this](bool held, const std::string& text) {
                QueueNotification(held ? NotificationKind::UnscannedHeld : NotificationKind::UnscannedGoesOn, nullptr,
                                  text);
            }};
}

void CMailCycle::CheckVirusUpdate(int mode)
{
    AntivirusContext av = Antivirus();
    antivirus::CheckVirusUpdate(av, mode, m_bFirstCycle);
}

void CMailCycle::ReadyVirusEngine()
{
    AntivirusContext av = Antivirus();
    antivirus::ReadyVirusEngine(av);
}

void CMailCycle::ScanSoon(const std::string& path)
{
    AntivirusContext av = Antivirus();
    antivirus::ScanSoon(av, path);
}

void CMailCycle::CheckVirus()
{
    AntivirusContext av = Antivirus();
    antivirus::CheckVirus(av);
}

void CMailCycle::CheckSpam()
{
    SpamCheck(Checks(), m_ZoneBackOff).Run();
}

void CMailCycle::ArchiveMessages()
{
    MailArchive(Checks()).Run();
}

SenderMail CMailCycle::SenderMailer()
{
    return {Checks(), MailExchangerPort};
}

std::string CMailCycle::FindMailExchanger(const std::string& domain)
{
    return SenderMailer().FindMailExchanger(domain);
}

void CMailCycle::SendVirusWarningToSender(const cMessage& infected)
{
    SenderMailer().SendVirusWarningToSender(infected);
}

void CMailCycle::SendSpamReply(const cMessage& spam)
{
    SenderMailer().SendSpamReply(spam);
}

std::string CMailCycle::UpdateSpamServerList()
{
    return SpamServerList::Update(m_Settings);
}
