#pragma once
// The mail cycle: the queue and the state records of the service, and every
// step of one cycle (retrieval, checks, delivery, state files). It works on
// the settings and writes to the log sink of its owner, which it is given by
// reference: the service's application object (ZelmorSrv/host/CZelmorSrvApp.h)
// owns one cycle on its own settings and log writer; tests build cycles on
// settings of their own. What the host supplies around the steps (dial-up,
// hang-up, warning events) the cycle reaches through the hooks it is given
// (CycleHooks.h).
//
// Where the steps live:
//   CMailCycle.cpp          the driver (RunMailCycle)
//   AccountConnection.cpp   DownloadAccount: the connection (MailboxConnection:
//                           source address, TLS probing), login, then the
//                           POP3 or IMAP dialogue (Pop3Dialogue, ImapDialogue
//                           behind MailboxDialogue) and the intake of the
//                           fetched mail (MessageIntake)
//   FetchRecords.cpp        downloaded-UID and sent-message records and files
//   QueueFile.cpp           QueueFile: the queue file, orphan message files,
//                           pickup folder (StateFile: how state files reach
//                           the disk)
//   HostResolution.cpp      ResolveHost and the address cache
//   MailStats.cpp           MailStats: the delivery statistics file
//   Delivery.cpp            DeliverQueue: delivery to the company server
//                           (SmtpClientSession, DeliveryReplyReactions,
//                           RecipientSelection, MessageSetAside, DeliveryState)
//   Notifications.cpp       notification mails put into the queue
//   OutgoingRelay.cpp       the gate of the outgoing relay and its sender
//                           (ZelmorSrv/relay/RelaySender.h)
//   ZelmorSrv/antivirus     the virus check and the signature update
//
// Between cycles the queue, the downloaded-UID records and the sent records
// live only in their files; a cycle loads them at its start and saves and
// empties them at its end. During a cycle the queue keeps its messages in a
// spill file (cMessageQueue.h): a step loads a message, and writes it back
// when it changed it. The address cache stays in memory and is saved
// after each cycle.
//
// Threads: everything runs on the service thread. Socket waits pump the
// thread's event loop, so administration requests are served meanwhile; they
// cannot start a second cycle (m_bCycleRunning). A quit request of that loop
// (the service's stop, from the control thread) ends every socket wait at once.

#include "ZelmorSrv/antivirus/AntivirusContext.h"
#include "ZelmorSrv/checks/CheckContext.h"
#include "ZelmorSrv/cycle/AccountTurn.h"
#include "ZelmorSrv/cycle/CycleHooks.h"
#include "ZelmorSrv/cycle/CycleRecords.h"
#include "ZelmorSrv/cycle/DownloadedUidList.h"
#include "ZelmorSrv/cycle/FileFailureReasons.h"
#include "ZelmorSrv/cycle/HostCache.h"
#include "ZelmorSrv/cycle/MailFailures.h"
#include "ZelmorSrv/cycle/MailStats.h"
#include "ZelmorSrv/cycle/MailboxConnection.h"
#include "ZelmorSrv/cycle/QueueFile.h"
#include "ZelmorSrv/cycle/RecipientSelection.h"
#include "ZelmorSrv/cycle/SentIdList.h"
#include "ZelmorSrv/cycle/StateJournal.h"
#include "ZelmorSrv/relay/RelayBackOff.h"
#include "ZelmorSrv/spam/ZoneBackOff.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktException.h"
#include "config/DisRule.h"
#include "config/Zelmor_Configuration.h"
#include "message/AdMailboxCheck.h"
#include "message/HeldMail.h"
#include "message/cMessageQueue.h"
#include "platform/files/Files.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class SenderMail;
class cMessage;

class CMailCycle {
public:
    // Wall-clock seconds: record times, the schedule, the log's time stamps.
    using TimeSource = std::function<std::time_t()>;

    // `settings`, `log` and `hooks` (CycleHooks.h) must outlive the cycle;
    // they may belong to an owner that is still being built, as the cycle
    // uses them only later.
    CMailCycle(Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log, TimeSource now = &SystemTime,
               CycleHooks& hooks = CycleHooks::Defaults());
    virtual ~CMailCycle();
    CMailCycle(const CMailCycle&) = delete;
    CMailCycle& operator=(const CMailCycle&) = delete;

    static std::time_t SystemTime();

    // The settings the cycle works on and the log sink it writes to.
    Zelmor_Configuration& Settings() const { return m_Settings; }
    Dialog_with_Logfile_and_Trigger& Log() const { return m_Log; }

    // The path of `name` in the program folder, where the state files, the
    // message files and the folders of set-aside and picked-up mail live.
    std::string InProgramFolder(std::string_view name) const { return m_Settings.ProgramFolder() + std::string(name); }

    // Reports a warning to the event log through the hooks while the
    // settings ask for warning events (Enable_Eventlog).
    void LogWarningEvent(const std::string& text) { m_WarningEvents(text); }

    // ---- The driver ----------------------------------------------------------
    // One complete cycle; mode 0 full, any other mode skips the retrieval (1
    // also forces the antivirus update check). Returns at once while a cycle
    // runs. A stop (StopRequested) ends the cycle at the next safe point: the
    // connection under way ends at its next wait (its mail being fetched stays
    // on the server, its mail being delivered stays queued), no further
    // account or delivery is started, and the state files are saved as at
    // the end of every cycle.
    virtual void RunMailCycle(int mode);
    // The program is stopping: the thread's event loop was asked to quit.
    static bool StopRequested();

    // ---- The checks of the queue ------------------------------------------------
    // What every check works with (ZelmorSrv/checks/CheckContext.h): this
    // cycle's settings, log, warning events (with Enable_Eventlog), clock,
    // queue and held mail. The one place the checks' context is made.
    CheckContext Checks();
    // The spam check (ZelmorSrv/spam/SpamCheck.h) and the archive
    // (ZelmorSrv/archive/MailArchive.h) over the queue; a mail whose check
    // fails is held for the rest of the cycle (m_HeldMail), and a queue that
    // cannot load a message throws ktException.
    virtual void CheckSpam();
    virtual void ArchiveMessages();

    // ---- Mail to a sender's own mail exchanger (ZelmorSrv/spam/SenderMail.h) ----
    // No step calls these; they are there for the checks that decide to.
    std::string FindMailExchanger(const std::string& domain);
    void SendVirusWarningToSender(const cMessage& infected);
    void SendSpamReply(const cMessage& spam);
    // The SMTP port of mail exchangers (tests give their own).
    unsigned MailExchangerPort = 25;

    // ---- DNS blacklist zone list (ZelmorSrv/spam/SpamServerList.h) ------------
    // Fetches the list and adds its new zones to the settings (not saved);
    // nothing calls it. Returns what failed, "" when the list was merged.
    std::string UpdateSpamServerList();

    // ---- Antivirus (ZelmorSrv/antivirus) ------------------------------------------
    virtual void CheckVirusUpdate(int mode);
    virtual void CheckVirus();
    // Before the retrieval: the engine made ready to scan; as each mail is
    // kept: its scan begun on the engine's workers (VirusCheck.h).
    void ReadyVirusEngine();
    void ScanSoon(const std::string& path);
    // The antivirus steps' view of this cycle: the checks' context, the
    // engine and the postmaster's notifications.
    AntivirusContext Antivirus();
    // The engine state of the process (loaded once, kept from cycle to cycle).
    VirusEngine m_VirusEngine;

    // ---- Retrieval ---------------------------------------------------------------
    // Fetches one mailbox over one connection; never throws a ktException.
    virtual void DownloadAccount(POP3_IMAP_Properties& account);
    // One connection of DownloadAccount to `address`; `failedHere` names the
    // mails that failed over the account's connections in this cycle. True
    // when the connection ended in a doubt whose rule has the account
    // connected again at once.
    bool FetchOverOneConnection(POP3_IMAP_Properties& account, const std::string& address,
                                std::set<std::string>& failedHere);
    // Applies the sender replacement (Zelmor_Configuration::ReplaceSender,
    // letter case ignored) to the message's From text and header.
    void ReplaceSender(cMessage& message);
    // What the mailbox connections of retrieval (MailboxConnection.h) share
    // with the cycle: the TLS variants to store after it, whether it probed
    // the automatic source address, the port of the probe host.
    MailboxConnection::Shared m_MailboxConnections;

private:
    friend class MessageIntake;

public:
    // ---- Downloaded-UID and sent-message records ---------------------------------
    void SaveDownloadedUids();
    void LoadDownloadedUids();
    // False when "msgids.tmp" could not be written (logged).
    bool SaveSentIds();
    // Loads "msgids.tmp" and adds the records of its journal (see below).
    void LoadSentIds();
    virtual void ClearDownloadedUids();
    virtual void ClearSentIds();
    // Drops the records no account owns, that are older than their account keeps
    // mail or than 2000 days, or whose message was deleted on the server.
    void PruneDownloadedUids();

    // ---- Journals of delivery ------------------------------------------------------
    // What delivery finishes between the saves of the state files is journaled
    // at once (StateJournal.h): each sent record in the journal of "msgids.tmp",
    // the file name of each message that left the queue in the journal of
    // "Messages.tmp" (QueueFile::Journal). The loaders apply and clear them.
    StateJournal SentIdsJournal() const;
    // One journal record. Throws ktException when the time does not fit the file.
    static std::string SentJournalRecord(const cMessage_Sent& record);

    // ---- Queue file and pickup folder (QueueFile.h) ----------------------------
    virtual void SaveMessageQueue();
    // QueueFile::Load; QueueFileStep().Saved() says whether it could write
    // the queue file.
    virtual void LoadMessageQueue();
    // Empties the queue, noting whether it held outgoing mail (m_bOutgoingWaiting).
    virtual void ClearMessageQueue();
    // The queue file: its journal for delivery and the relay, whether the
    // last load could write it for the driver.
    QueueFile& QueueFileStep() { return m_QueueFile; }

    // ---- Host resolution and address cache ----------------------------------------
    std::string ResolveHost(const std::string& name);
    std::string GetCachedAddress(const std::string& name) const;
    void CacheAddress(const std::string& name, const std::string& address);
    void SaveIpCache();
    virtual void LoadIpCache();
    virtual void ClearIpCache();

    // ---- Notification mails ----------------------------------------------------
    // Notifications.cpp: the kinds and their texts.
    enum class NotificationKind {
        NoSender,        // a mail without usable sender moved to "badmail"
        Recipient,       // moved to "badmail" for its recipient (no recipient accepted, or unknown at the end)
        RecipientAtRcpt, // the same, refused at a RCPT TO (its From line has no blank before the address)
        Size,            // moved to "toolarge"
        MailLoop,        // moved to "badmail" as a mail loop
        SpamContent,     // moved to "badmail" as spam or for policy
        JudgedSpam,      // moved to "badmail" as judged to be spam
        Refused,         // moved to "badmail" after permanent refusals in several cycles
        Stuck,           // a mail on a mail server failed in several cycles in a row (MailFailures.h)
        MissingFile,     // the message file of a queued mail vanished
        RulesFile,       // the customer rules file could not be loaded
        UnscannedHeld,   // mail that could not be scanned for viruses is held
        UnscannedGoesOn  // mail held for want of a scan goes on again
    };
    // The notification of `kind` about `affected` (null for the rules file,
    // a stuck mail and held mail), `reason` being the server's reply line, for
    // the rules file the load error, for a stuck mail the line that describes
    // it, for held mail the line that says why. Addressed to the postmaster
    // alone; the rules-file notification to the addresses of its To header
    // (notification_email). Marked as the service's own mail (DeliveryState.h)
    // and as virus-checked. Throws ktException when its message file cannot be
    // written.
    std::unique_ptr<cMessage> BuildNotification(NotificationKind kind, const cMessage* affected,
                                                const std::string& reason);
    // Builds the notification and appends it to the queue.
    void QueueNotification(NotificationKind kind, const cMessage* affected, const std::string& reason);

    // ---- Outgoing relay (OutgoingRelay.cpp) ------------------------------------
    // The gate, called by the mail cycle after archiving (`fromCycle`) and by
    // the main loop once a second. Does nothing unless Out_SMTP_enable is set,
    // nor from the main loop while Out_SMTP_wait_until_POP is set; otherwise
    // sends when the queue holds outgoing mail (RelaySender::HasOutgoing).
    // Between cycles the queue lives in its file: the gate loads it only when
    // the last look at it (m_bOutgoingWaiting) found outgoing mail and a
    // failing server has been left alone long enough (m_RelayBackOff), and
    // holds off every cycle while it works on it.
    virtual void SendOutgoingIfDue(bool fromCycle);
    // One connection of the relay sender over the loaded queue, which it then
    // tidies and saves; never throws. Outgoing mail left behind counts as a
    // failure of the server for m_RelayBackOff, none left as a success.
    virtual void SendOutgoingMail();
    // The inbox of the relay's SMTP listener (ktSocket_Master_SMTPServer):
    // adds the finished mail `message` to the queue file at once, between
    // cycles only (the records of the file are read, not its folder's orphans
    // or partial files, which other connections may still be writing). Throws
    // ktException while a cycle or the relay works on the queue, or when the
    // queue file cannot be written; the queue file is then as it was.
    void QueueOutgoingMessage(cMessage& message);
    // Outgoing mail was in the queue when it was last emptied into its file.
    bool m_bOutgoingWaiting = false;
    // When the main loop's gate may try a failing relay server again.
    RelayBackOff m_RelayBackOff;

    // ---- Delivery ----------------------------------------------------------------
    // Delivers the queue to the company server (Delivery.cpp); never throws.
    // A message the server accepted is journaled and leaves the queue at once;
    // its file is deleted in the background.
    virtual void DeliverQueue();
    // The statistics file (MailStats.h): delivery writes its rows and closes
    // it at its end.
    MailStats& Stats() { return m_Stats; }
    // The directory look-ups of the recipient checks (tests replace them).
    DirectoryLookups m_Directory{&AdAddressExists, &AdMailboxExists};
    // Starts writing a fetched message file to disk (BackgroundSync.h),
    // through `fd` when that is a descriptor of it (-1 when none): 0 or the
    // errno of the failure (tests replace it).
    std::function<int(const std::string& path, int fd)> m_StartWriteOut = [](const std::string& path, int fd) {
        return (fd >= 0 ? platform::StartWriteOut(fd) : platform::StartWriteOut(path)).error;
    };

    // ---- State ---------------------------------------------------------------------
    // The messages waiting for delivery, on disk: Load, change, Store.
    cMessageQueue m_Queue;
    DownloadedUidList m_DownloadedUids;
    // The mails whose retrieval failed in the last cycles (kept from cycle to cycle).
    MailFailures m_MailFailures;
    // The accounts (UID-key prefixes) whose server gave no UIDs, warned of
    // once per service run.
    std::set<std::string, std::less<>> m_AccountsWithoutUids;
    // The reasons of failed message files logged in this cycle.
    FileFailureReasons m_FileFailureReasons;
    // The mails a check held in this cycle: delivery leaves them queued.
    HeldMail m_HeldMail;
    // The DNS blacklist zones that stopped answering, for the spam check.
    ZoneBackOff m_ZoneBackOff;
    cSentIdList m_SentIds;
    HostCache m_HostCache;

    bool m_bCycleRunning = false;
    // No cycle has completed since the start-up.
    bool m_bFirstCycle = false;
    // The counter of the last cycle (AccountTurn.h); the first cycle runs with 0.
    int m_nCycleCounter = kCycleCounterWrap;

protected:
    TimeSource m_Now;

private:
    Zelmor_Configuration& m_Settings;
    Dialog_with_Logfile_and_Trigger& m_Log;
    // What the host supplies around the steps.
    CycleHooks& m_Hooks;
    // The hooks' warning events behind the settings' switch: the one gate of
    // every warning event of the cycle and its checks.
    CheckContext::Lines m_WarningEvents =
        EventLogWarnings(m_Settings, [this](const std::string& text) { m_Hooks.LogWarningEvent(text); });
    // The statistics file of delivery. Declared after the members it is made from.
    MailStats m_Stats{m_Log, m_Now};
    // Runs one guarded stretch of the cycle: a failure is logged as a failed
    // retrieval with its reason; false when the stretch did not complete.
    bool GuardedStep(const std::function<void()>& step);
    // Stores the TLS variants of m_MailboxConnections; logs a failed store.
    void StoreTlsVariants();
    // Loads the customer rules file; a failure is logged and, once per load
    // of the settings, mailed to the notification address.
    void LoadCustomerRules();

    // Adds the journaled sent records that are not yet in m_SentIds, writes
    // "msgids.tmp" when that added any, then clears the journal.
    void ApplySentJournal();

    // The sender of mail to a sender's own mail exchanger, on this cycle's settings and log.
    SenderMail SenderMailer();
    // The queue file of m_Queue; its imports save through SaveMessageQueue, as
    // a derived cycle may replace that step. Declared after the members it is
    // made from.
    QueueFile m_QueueFile{m_Settings,
                          m_Log,
                          m_Queue,
                          m_WarningEvents,
                          {[this] { SaveMessageQueue(); }, [this](cMessage& message) { ReplaceSender(message); }}};
};
