#include "ZelmorSrv/cycle/MessageIntake.h"

#include "message/MessageStore.h"

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/cycle/MailKeys.h"
#include "ZelmorSrv/cycle/MailboxDialogue.h"
#include "ZelmorSrv/cycle/MessageSetAside.h"
#include "common/ktDeadlines.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktText.h"
#include "common/ktUtil.h"
#include "message/HeaderAnalysis.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Where the text of a badly framed mail is kept as received.
constexpr const char* kKeptAsideFolder = "badmail";

// In a long retrieval the fetched mail is made durable with the queue and the
// UID records once at least this many messages and this much time have passed
// since the last save: a crash then fetches little again, and the saves (a
// flush to disk of every new message file) cost little of the retrieval.
constexpr std::size_t kCheckpointMessages = 50;
constexpr platform::Millis kCheckpointMillis = 1000;

// A first line that is no header line (an mbox separator, say) is made one.
bool NeedsReceivedPrefix(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon == std::string_view::npos || line.substr(0, colon).find_first_of("; .,") != std::string_view::npos;
}

// The configuration's switches of the header analysis and the feed.
HeaderAnalysisSettings AnalysisSettingsOf(const CMailCycle& cycle)
{
    return {.m_bEnableReceivedfor = cycle.Settings().Enable_Receivedfor,
            .m_bCheckDeliveredTo = cycle.Settings().Check_DELIVERED_TO,
            .m_bEnableHeader = cycle.Settings().Enable_Header,
            .m_bEnableFilterRecipientStart = cycle.Settings().Enable_Filter_Recipient_Start,
            .m_FilterRecipientStart = cycle.Settings().Filter_Recipient_Start,
            .m_bEnableFilterRecipientEnd = cycle.Settings().Enable_Filter_Recipient_End,
            .m_FilterRecipientEnd = cycle.Settings().Filter_Recipient_End,
            .m_bRemoveReadReceiptRequests = cycle.Settings().RemoveReadReceiptRequests,
            .m_bRemoveSensitivity = cycle.Settings().remove_sensitivity,
            .m_bReplaceInvalidchars = cycle.Settings().ReplaceInvalidchars};
}

platform::Clock& Clock()
{
    return platform::EventLoop::ForThisThread().GetClock();
}

} // namespace

MessageIntake::MessageIntake(CMailCycle& cycle, const POP3_IMAP_Properties& account, MailboxDialogue& dialogue,
                             ktDeadlines& deadlines, std::set<std::string>& failedHere)
    : m_Cycle(cycle), m_Account(account), m_Dialogue(dialogue),
      m_AccountPrefix(MailKeys::AccountPrefix(account.Server, account.Username)),
      m_AnalysisSettings(std::make_shared<const HeaderAnalysisSettings>(AnalysisSettingsOf(cycle))),
      m_Deadlines(deadlines), m_Syncer([&cycle](const std::string& name, int fd) {
          return cycle.m_StartWriteOut(TheMessageStore().PathOf(name), fd);
      }),
      m_FailedHere(failedHere)
{
}

void MessageIntake::Run()
{
    // The listing need not hold more than the account's known mails, one pass
    // of new ones and room for those that fail or are empty: a server that
    // claims more messages costs no more memory.
    const auto known = static_cast<std::size_t>(
        std::count_if(m_Cycle.m_DownloadedUids.begin(), m_Cycle.m_DownloadedUids.end(),
                      [&](const UidRecordView& record) { return record.m_Key.starts_with(m_AccountPrefix); }));
    m_Dialogue.LimitListing(known + PassLimit() + kListingSlack);
    m_Dialogue.List(m_List);
    if (const std::string stamp = m_Dialogue.UidValidity(); !stamp.empty()) {
        const std::optional<std::string> before =
            m_Cycle.m_DownloadedUids.RenewStamp(m_AccountPrefix, stamp, m_Cycle.m_Now());
        if (before)
            m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::MailboxRebuilt, m_Account.Displayname.c_str(),
                                                            stamp.c_str(), before->c_str()));
    }
    if (m_Dialogue.UsesUidKeys())
        for (cPOP_Message& entry : m_List)
            MarkKnown(entry, entry.m_Key);
    else
        WarnWithoutUids();
    m_Cycle.m_MailFailures.KeepOnly(m_AccountPrefix, m_List);
    LogSummary();

    m_nSavedUpTo = m_Cycle.m_Queue.size();
    m_nUidsSavedUpTo = m_Cycle.m_DownloadedUids.size();
    m_LastSave = Clock().Now();
    FetchLoop();
    DeletePhase();
}

std::size_t MessageIntake::PassLimit() const
{
    // At least one message per pass, however low the limit is set.
    return static_cast<std::size_t>(std::max(m_Cycle.Settings().maxnrinonepass, 1));
}

bool MessageIntake::IsWanted(const cPOP_Message& entry) const
{
    return !entry.m_bKnown && (entry.m_nSize != 0 || entry.m_bSizeUnknown) && !IsStuck(entry) &&
           (m_FailedHere.empty() || !m_FailedHere.contains(FailedMailName(entry, m_AccountPrefix)));
}

void MessageIntake::LogSummary() const
{
    if (m_List.empty() && m_nAlreadyDownloaded == 0)
        return m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::NoMessages));
    // The listing holds no more than this pass needs: the server's own count
    // says how many mails it holds.
    const std::size_t onServer = std::max(m_Dialogue.MailboxCount(), m_List.size());
    const auto wanted = static_cast<std::size_t>(
        std::count_if(m_List.begin(), m_List.end(), [this](const cPOP_Message& entry) { return IsWanted(entry); }));
    const std::size_t taken = std::min(wanted, PassLimit());
    if (onServer == m_List.size() && taken == wanted)
        m_Cycle.Log().WriteLogLine(
            FormatResourceString(TextId::MessagesFound, static_cast<int>(m_List.size()), m_nAlreadyDownloaded));
    else
        m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::MessagesFoundInPart, static_cast<int>(onServer),
                                                        m_nAlreadyDownloaded, static_cast<int>(taken)));
}

void MessageIntake::FetchLoop()
{
    Pass pass;
    pass.limit = PassLimit();
    // Which entries are asked for is settled before the first command goes
    // out, so that the loop reads exactly the answers asked for: a mail can
    // become stuck while its retrieval is on the way (its UID listed twice by
    // the server, and the other one failed), and its answer must not be taken
    // for that of the next mail.
    pass.wanted.resize(m_List.size());
    for (std::size_t i = 0; i < m_List.size(); ++i) {
        pass.wanted[i] = IsWanted(m_List[i]);
        // A mail that failed before is asked for after the others, alone.
        if (pass.wanted[i] && m_Cycle.m_MailFailures.HasFailed(FailedMailName(m_List[i], m_AccountPrefix))) {
            pass.wanted[i] = false;
            m_Alone.push_back(&m_List[i]);
        }
    }
    ReserveForPass(pass.wanted, pass.limit);
    pass.window = std::max<std::size_t>(m_Dialogue.Window(), 1);
    try {
        for (std::size_t i = 0; i < m_List.size() && pass.fetched < pass.limit; ++i) {
            cPOP_Message& entry = m_List[i];
            if (entry.m_bKnown) {
                if (m_Account.Leave_Mail_on_Host == kDeleteAfterDownload)
                    entry.m_bFetched = true;
                continue;
            }
            if (!pass.wanted[i])
                continue; // never fetched; a stuck mail stays on the server
            if (i >= pass.sentUpTo && pass.fetched + pass.unconfirmed.size() >= pass.limit) {
                KeepConfirmed(pass); // nothing is in flight
                if (pass.fetched >= pass.limit)
                    break; // the rest waits for the next connection
            }
            FillWindow(pass);
            ReadOne(pass, entry);
        }
        KeepConfirmed(pass); // nothing is in flight
        // Mails that failed before, and answers that came out of turn: each
        // mail asked for alone.
        m_bAlone = true;
        for (cPOP_Message* entry : std::exchange(m_Alone, {})) {
            if (pass.fetched >= pass.limit)
                break;
            m_Dialogue.SendRetrieval(*entry);
            ++pass.inFlight;
            ReadOne(pass, *entry);
        }
    } catch (const FramingInDoubt& e) {
        KeepConfirmed(pass); // those confirmed before the doubt are kept
        FramingDoubted(pass.unconfirmed);
        FlushFetchedAfterFailure();
        throw;
    } catch (...) {
        // The connection failed: mail not confirmed stays on the server.
        for (ReadMessage& read : pass.unconfirmed)
            read.message->DeleteFile();
        FlushFetchedAfterFailure();
        throw;
    }
}

void MessageIntake::FillWindow(Pass& pass)
{
    // Only what this loop is bound to read is asked for: at most the window,
    // and never more than the per-pass limit leaves (a message that fails does
    // not count, so another is asked for in its place).
    for (; pass.sentUpTo < m_List.size() && pass.inFlight < pass.window &&
           pass.fetched + pass.unconfirmed.size() + pass.inFlight < pass.limit;
         ++pass.sentUpTo) {
        if (!pass.wanted[pass.sentUpTo])
            continue;
        m_Dialogue.SendRetrieval(m_List[pass.sentUpTo]);
        ++pass.inFlight;
    }
}

void MessageIntake::ReadOne(Pass& pass, cPOP_Message& entry)
{
    --pass.inFlight; // this entry's: it was sent first, as the oldest waiting
    if (std::optional<ReadMessage> read = ReadText(entry))
        pass.unconfirmed.push_back(std::move(*read));
    KeepConfirmed(pass);
    // A mail that waits for its confirmation keeps no text in memory.
    if (!pass.unconfirmed.empty())
        WriteOutWaiting(pass.unconfirmed);
}

void MessageIntake::KeepConfirmed(Pass& pass)
{
    while (!pass.unconfirmed.empty()) {
        ReadMessage& read = pass.unconfirmed.front();
        platform::UniqueFd written;
        try {
            if (!m_Dialogue.CheckCompletion(*read.entry))
                return;
            // A mail that came without a line has no file to queue.
            if (read.lastLines.added == 0)
                throw MailFault(FormatResourceString(TextId::NoText, read.entry->m_nNumber, read.entry->m_nSize),
                                false);
            written = Complete(read);
        } catch (const ktConnectionEnded&) {
            throw; // nothing to go on with: the unconfirmed files go at the caller
        } catch (const FramingInDoubt&) {
            throw;
        } catch (const ktException& e) {
            Failed(read, e);
            pass.unconfirmed.pop_front();
            continue;
        }
        Keep(read, std::move(written));
        // A mail fetched before, known by its header, is no new one.
        const bool known = read.entry->m_bKnown;
        pass.unconfirmed.pop_front();
        if (!known)
            ++pass.fetched;
        if (m_Cycle.m_Queue.size() >= m_nSavedUpTo + kCheckpointMessages &&
            Clock().Now() >= m_LastSave + kCheckpointMillis)
            SaveFetched();
    }
}

void MessageIntake::ReserveForPass(const std::vector<bool>& wanted, std::size_t limit)
{
    std::size_t count = 0;
    std::size_t keyBytes = 0;
    for (std::size_t i = 0; i < m_List.size() && count < limit; ++i) {
        if (wanted[i]) {
            ++count;
            keyBytes += m_List[i].m_Key.size();
        }
    }
    if (m_Dialogue.UsesUidKeys())
        m_Cycle.m_DownloadedUids.Reserve(count, keyBytes);
}

bool MessageIntake::MarkKnown(cPOP_Message& entry, std::string_view key)
{
    if (key.empty())
        return false;
    const std::optional<UidRecordView> record = m_Cycle.m_DownloadedUids.Find(key);
    if (!record)
        return false;
    entry.m_bKnown = true;
    ++m_nAlreadyDownloaded;
    const std::int64_t days = (static_cast<std::int64_t>(m_Cycle.m_Now()) - record->m_Time) / kSecondsPerDay;
    if (m_Account.Leave_Mail_on_Host == kKeepForDays && days >= m_Account.Leave_Mail_on_Host_days)
        entry.m_bExpired = true;
    return true;
}

std::string MessageIntake::KnownKey(cPOP_Message& entry, const MailKeys::Digests& digests)
{
    std::string key = m_AccountPrefix + MailKeys::TextKey(digests.text);
    if (MarkKnown(entry, key))
        return key;
    // Recorded before the text key, by its header (MailKeys.h): the record
    // names the first mail of the header block only.
    std::string earlier = m_AccountPrefix + MailKeys::HeaderKey(digests.header);
    if (const auto named = m_HeaderKeyMails.find(earlier); named != m_HeaderKeyMails.end()) {
        named->second->m_bExpired = false;
        return key;
    }
    if (!MarkKnown(entry, earlier))
        return key;
    m_HeaderKeyMails.emplace(earlier, &entry);
    return earlier;
}

void MessageIntake::WarnWithoutUids()
{
    if (!m_Cycle.m_AccountsWithoutUids.insert(m_AccountPrefix).second)
        return;
    const std::string text = FormatResourceString(TextId::NoUids, m_Account.Displayname.c_str());
    m_Cycle.Log().WriteLogLine(text);
    m_Cycle.LogWarningEvent(text);
}

std::unique_ptr<cMessage> MessageIntake::NewMessage() const
{
    auto message = std::make_unique<cMessage>();
    message->m_AccountName = m_Account.Displayname;
    message->m_AccountServer = m_Account.Server;
    message->m_AccountUser = m_Account.Username;
    message->m_nType = 0;
    message->SetAnalysisSettings(m_AnalysisSettings);
    // Until the server confirmed its end, the mail is not one to deliver.
    message->ReceiveUnderPartialName();
    return message;
}

std::optional<MessageIntake::ReadMessage> MessageIntake::ReadText(cPOP_Message& entry)
{
    m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::ReadingMessage, entry.m_nNumber, entry.m_nSize));
    ReadMessage read{&entry, NewMessage(), 0, {}};
    read.message->ReserveText(entry.m_nSize);
    // A server that stops sending meets the account's time-out (the message
    // fails and the dialogue goes on); one that keeps sending, but slower
    // than the progress floor, meets this limit, which ends the connection.
    // The limit's name is joined rather than formatted: every message makes one.
    const ktDeadlineScope limit(m_Deadlines, ktDeadlines::Slot::Transfer, m_Account.Timeout,
                                "message " + std::to_string(entry.m_nNumber) + " of " + std::to_string(entry.m_nSize) +
                                    " bytes",
                                ktDeadlineScope::Kind::ProgressFloor);
    try {
        m_Dialogue.StartRetrieval(entry);
    } catch (const MailFault& e) {
        if (e.AskAgain() && !m_bAlone) {
            read.message->DeleteFile();
            m_Alone.push_back(&entry);
            return std::nullopt;
        }
        Failed(read, e);
        return std::nullopt;
    } catch (const FramingInDoubt& e) {
        Doubted(read, e);
        throw;
    }
    try {
        std::string line;
        bool first = true;
        m_Run.clear();
        m_nRunKept = 0;
        for (;;) {
            if (!first && AddLinesThatCame(read))
                continue;
            if (!m_Dialogue.NextLine(line))
                break;
            read.bytesRead += static_cast<long long>(line.size());
            KeepRunLines(read);
            const std::string& kept = read.lastLines.Keep(line);
            if (first && NeedsReceivedPrefix(kept))
                read.message->AddData("Received: " + kept);
            else
                AddLine(*read.message, kept);
            m_nRunKept = m_Run.size();
            first = false;
        }
        KeepRunLines(read);
        AddRun(*read.message);
    } catch (const MailFault& e) {
        KeepRunLines(read);
        if (e.KeepsText())
            KeepAside(read); // with the lines of the last run
        Failed(read, e);
        return std::nullopt;
    } catch (const FramingInDoubt& e) {
        Doubted(read, e);
        throw;
    } catch (const ktConnectionEnded& e) {
        read.message->DeleteFile(); // the caller logs why the connection ended
        CountFailure(entry, e.GetText());
        throw;
    } catch (const ktException& e) {
        KeepRunLines(read);
        Failed(read, e);
        return std::nullopt;
    }
    return read;
}

bool MessageIntake::IsStuck(const cPOP_Message& entry) const
{
    return m_Cycle.m_MailFailures.IsStuck(FailedMailName(entry, m_AccountPrefix), m_Cycle.m_Now());
}

void MessageIntake::AddLine(cMessage& message, const std::string& line)
{
    if (!line.ends_with('\n') || line.size() >= kRunBytes) {
        AddRun(message);
        message.AddData(line);
        return;
    }
    m_Run += line;
    if (m_Run.size() >= kRunBytes)
        AddRun(message);
}

bool MessageIntake::AddLinesThatCame(ReadMessage& read)
{
    const std::size_t taken = m_Dialogue.NextLines(m_Run, kRunBytes);
    if (taken == 0)
        return false;
    read.bytesRead += static_cast<long long>(taken);
    if (m_Run.size() >= kRunBytes) {
        KeepRunLines(read);
        AddRun(*read.message);
    }
    return true;
}

void MessageIntake::KeepRunLines(ReadMessage& read)
{
    read.lastLines.KeepLastOf(std::string_view(m_Run).substr(m_nRunKept));
    m_nRunKept = m_Run.size();
}

void MessageIntake::AddRun(cMessage& message)
{
    if (m_Run.empty())
        return;
    message.AddData(m_Run);
    m_Run.clear();
    m_nRunKept = 0;
}

void MessageIntake::KeepAside(ReadMessage& read)
{
    // One copy per mail: failing again in the next cycles (or at its daily
    // try once stuck) it leaves no further copies.
    if (m_Cycle.m_MailFailures.HasFailed(FailedMailName(*read.entry, m_AccountPrefix)))
        return;
    cMessage& message = *read.message;
    // Whether or not the copy is made, the mail stays on the server.
    std::string failure;
    try {
        AddRun(message);
        message.Flush();
        if (SetAsideVerified(message, m_Cycle.InProgramFolder(kKeptAsideFolder), &failure)) {
            m_Cycle.Log().WriteLogLine(
                FormatResourceString(TextId::KeptAside, SetAsideName(message).c_str(), kKeptAsideFolder));
            return;
        }
    } catch (const ktException& e) {
        failure = e.GetText();
    }
    m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::KeepAsideFailed, SetAsideName(message).c_str(),
                                                    kKeptAsideFolder, failure.c_str()));
}

void MessageIntake::Failed(ReadMessage& read, const ktException& e)
{
    const std::string reason = FormatResourceString(TextId::RetrievalFailed) + m_Cycle.m_FileFailureReasons.Text(e);
    const auto shown = [&](std::size_t back) { return StripControlChars(read.lastLines.Newest(back)); };
    m_Cycle.Log().WriteLogLine(reason + FormatString(" [%lld bytes read, last lines: '%s/%s/%s/%s/%s']", read.bytesRead,
                                                     shown(0).c_str(), shown(0).c_str(), shown(1).c_str(),
                                                     shown(2).c_str(), shown(3).c_str()));
    m_Cycle.LogWarningEvent(reason);
    read.message->DeleteFile();
    // A message file that could not be written says nothing about the mail:
    // it does not count towards the mail being stuck.
    if (dynamic_cast<const ktFileError*>(&e) == nullptr)
        CountFailure(*read.entry, e.GetText());
}

void MessageIntake::CountFailure(const cPOP_Message& entry, const std::string& reason)
{
    m_FailedHere.insert(FailedMailName(entry, m_AccountPrefix));
    if (!m_Cycle.m_MailFailures.Failed(FailedMailName(entry, m_AccountPrefix), m_Cycle.m_Now()))
        return;
    const std::string text =
        FormatResourceString(TextId::Stuck, entry.m_nNumber, entry.m_nSize, MailFailures::kStuckAfter,
                             m_Account.Displayname.c_str(), StripControlChars(reason).c_str());
    m_Cycle.Log().WriteLogLine(text);
    m_Cycle.LogWarningEvent(text);
    NotifyStuck(entry, reason);
}

void MessageIntake::NotifyStuck(const cPOP_Message& entry, const std::string& reason)
{
    if (m_nStuckNotices == kMaxStuckNotices)
        m_Cycle.Log().WriteLogLine(
            FormatResourceString(TextId::StuckNoticeLimit, m_Account.Displayname.c_str(), kMaxStuckNotices));
    if (m_nStuckNotices++ >= kMaxStuckNotices)
        return;
    try {
        m_Cycle.QueueNotification(CMailCycle::NotificationKind::Stuck, nullptr,
                                  FormatResourceString(TextId::StuckNotice, entry.m_nNumber, entry.m_nSize,
                                                       m_Account.Displayname.c_str(), MailFailures::kStuckAfter,
                                                       StripControlChars(reason).c_str()));
        // On disk with the fetched mail, before the queue that names it is saved.
        m_Cycle.m_Queue.Load(m_Cycle.m_Queue.size() - 1)->AddFileNameTo(m_FetchedFiles);
    } catch (const ktException& e) {
        m_Cycle.Log().WriteLogLine(e.GetText()); // the log and the event above still tell of the mail
    }
}

void MessageIntake::Keep(ReadMessage& read, platform::UniqueFd written)
{
    if (read.message->m_bDelete) {
        read.message->DeleteFile(); // a rule deleted it, or it was fetched before
    } else {
        m_Syncer.Start(read.message->GetFileName(), std::move(written)); // its write-out begins at once
        m_Cycle.ScanSoon(read.message->FilePath());                      // and its virus scan
        m_Cycle.m_Queue.push_back(*read.message);
        read.message->AddFileNameTo(m_FetchedFiles);
    }
    cPOP_Message& entry = *read.entry;
    entry.m_bFetched = true;
    m_Cycle.m_MailFailures.Succeeded(FailedMailName(entry, m_AccountPrefix));
    if (!read.uidKey.empty())
        entry.m_Key = std::move(read.uidKey); // for its deletion on the server
    // A mail known by its header keeps the record of its first download.
    if (!entry.m_bKnown && !entry.m_Key.empty())
        m_Cycle.m_DownloadedUids.push_back(cUID_Downloaded{entry.m_Key, m_Cycle.m_Now(), false});
}

platform::UniqueFd MessageIntake::Complete(ReadMessage& read)
{
    cMessage& message = *read.message;
    platform::UniqueFd written;
    message.MarkComplete(&written);
    // Mail whose Message-ID names no mail (none, or one replaced below), and
    // mail of a server without UIDs, is named by the digest of its text as
    // fetched, before any rewrite; the first before the rules, so that their
    // copies carry it too.
    MailKeys::Digests digests = MailKeys::KeyWithoutMessageId(message, m_Cycle.Settings().MessageIdSenders);
    // Journaled before the rewrites below: a kill before the queue is saved
    // leaves the file rewritten, and its import keys it by these digests.
    // The rules' copies need no record: they are made before any rewrite.
    if (!digests.text.empty())
        m_Cycle.QueueFileStep().JournalKeys(message.GetFileName(), digests);
    if (!m_Dialogue.UsesUidKeys()) {
        if (digests.text.empty())
            digests = MailKeys::DigestsOf(message);
        read.uidKey = KnownKey(*read.entry, digests);
        if (read.entry->m_bKnown) {
            message.m_bDelete = true; // fetched before: only the keep rule applies
            return written;
        }
        // A later mail of a header block that an earlier record names: no
        // record of its header stands for its delivery.
        if (m_HeaderKeyMails.contains(m_AccountPrefix + MailKeys::HeaderKey(digests.header)))
            MailKeys::KeyByTextAlone(message);
    }
    message.m_bDistribute = m_Account.Distribute == kCatchAllMailbox;
    message.m_ForwardAllTo = m_Account.Forward_all_to;
    message.m_bRerouteUnknown = m_Account.Reroute_unknown;
    message.m_RerouteUnknownTo = m_Account.Reroute_unknown_to;
    for (const DisRule& rule : m_Cycle.Settings().Rules) {
        std::string ruleText;
        const std::size_t queued = m_Cycle.m_Queue.size();
        const bool stop = rule.Apply(message, ruleText, m_Cycle.m_Queue);
        for (std::size_t i = queued; i < m_Cycle.m_Queue.size(); ++i)
            m_Cycle.m_Queue.Load(i)->AddFileNameTo(m_FetchedFiles); // the rule's copy
        if (!ruleText.empty()) {
            m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::RuleMail, message.m_Sender.c_str(),
                                                            message.m_ToText.c_str(), message.m_Subject.c_str()));
            m_Cycle.Log().WriteLogLine(ruleText);
        }
        if (stop)
            break;
    }
    m_Cycle.ReplaceSender(message);
    message.Flush();
    message.RepairSplitHeader();
    message.m_MessageId = CleanMessageId(message.m_MessageId);
    ReplaceMessageId(message);
    message.Compact(); // it waits in the queue until delivery
    return written;
}

void MessageIntake::ReplaceMessageId(cMessage& message) const
{
    if (MailKeys::MessageIdReplaced(message, message.m_MessageId, m_Cycle.Settings().MessageIdSenders))
        message.SetMessageIdToFileName(HeloName(m_Cycle.Settings()));
}

void MessageIntake::WriteOutWaiting(std::deque<ReadMessage>& unconfirmed)
{
    ReadMessage& newest = unconfirmed.back();
    try {
        newest.message->Flush();
    } catch (const ktFileError& e) {
        Failed(newest, e);
        unconfirmed.pop_back();
    }
}

void MessageIntake::Doubted(ReadMessage& read, const FramingInDoubt& doubt)
{
    if (!doubt.Rule().failsMail) {
        // It stays on the server, not asked for again in this cycle, so that
        // the mails behind it arrive; the next cycle asks for it again.
        read.message->DeleteFile();
        m_FailedHere.insert(FailedMailName(*read.entry, m_AccountPrefix));
        return;
    }
    KeepRunLines(read);
    if (read.lastLines.added > 0)
        KeepAside(read); // the text as it came, up to the doubt
    Failed(read, doubt);
}

void MessageIntake::FramingDoubted(std::deque<ReadMessage>& unconfirmed)
{
    m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::FramingDoubt, m_Account.Displayname.c_str(),
                                                    static_cast<int>(unconfirmed.size())));
    for (ReadMessage& read : unconfirmed)
        read.message->DeleteFile();
    unconfirmed.clear();
}

void MessageIntake::SaveFetched()
{
    FlushFetched();
    m_nSavedUpTo = m_Cycle.m_Queue.size();
    m_LastSave = Clock().Now();
    m_Cycle.SaveMessageQueue();
    m_Cycle.SaveDownloadedUids();
}

void MessageIntake::FlushFetchedAfterFailure()
{
    if (m_FetchedFiles.empty())
        return;
    try {
        FlushFetched();
    } catch (const ktException& e) {
        m_Cycle.Log().WriteLogLine(e.GetText());
    }
}

void MessageIntake::FlushFetched()
{
    try {
        // Taken out first: a save that fails here leaves nothing for the
        // flush after the failure to try again.
        m_Syncer.Finish(std::exchange(m_FetchedFiles, {}));
    } catch (const ktException&) {
        m_Cycle.m_DownloadedUids.Truncate(m_nUidsSavedUpTo);
        throw;
    }
    m_nUidsSavedUpTo = m_Cycle.m_DownloadedUids.size();
}

void MessageIntake::DeletePhase()
{
    std::vector<const cPOP_Message*> due;
    if (m_Account.Leave_Mail_on_Host != kKeepOnHost) {
        for (const cPOP_Message& entry : m_List)
            if ((m_Account.Leave_Mail_on_Host == kDeleteAfterDownload && entry.m_bFetched) || entry.m_bExpired)
                due.push_back(&entry);
    }
    // The entries due[0, deleted) were deleted on the server.
    std::size_t deleted = 0;
    if (!due.empty()) {
        SaveFetched(); // nothing is deleted before its mail is on disk
        m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::Deleting));
        // Deletion commands go out up to the window ahead of their answers, in
        // bursts: once half the window has been answered, the next half goes
        // out in one write while the rest is still being answered.
        const std::size_t window = std::max<std::size_t>(m_Dialogue.DeletionWindow(), 1);
        std::size_t sent = 0;
        for (const cPOP_Message* entry : due) {
            if (sent - deleted <= window / 2)
                for (; sent < due.size() && sent < deleted + window; ++sent)
                    m_Dialogue.SendDeletion(*due[sent]);
            m_Dialogue.Delete(*entry);
            ++deleted;
        }
    }
    // Unless the end confirmed the deletions, the records stay, so the
    // messages are not fetched twice.
    if (m_Dialogue.End())
        for (std::size_t i = 0; i < deleted; ++i)
            m_Cycle.m_DownloadedUids.MarkDeletedOnServer(due[i]->m_Key);
    m_List.clear();
}
