// DownloadAccount: one mailbox connection. Connects to the mailbox
// (MailboxConnection.h: plain or TLS from the configured source address, up
// to the greeting), then hands over to the POP3 or IMAP dialogue
// (Pop3Dialogue.h, ImapDialogue.h) and the message intake (MessageIntake.h).
//
// Every ktException after the connection ends the call through the
// connection failure guard: logged, QUIT sent, the queue and the records
// saved, so what was fetched stays. A connection has no limit in all while
// the server keeps answering; when a mail's transfer falls below its progress
// floor (MessageIntake.h), or the program stops, the socket ends the
// connection itself and no QUIT can follow (POP3 then deletes nothing).
//
// A connection whose framing is in doubt (FramingInDoubt) ends without QUIT,
// so the server deletes nothing, and its queue and records are saved as
// after any failure. The doubt's rule (kDoubtRules) says whether the account
// is connected again at once, up to kMostReconnects times per cycle; a mail
// that failed is not asked for again in this cycle. So the other mails
// arrive in this cycle, the mails kept are deleted by the next connection,
// and a broken mail costs one time-out.

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/ImapDialogue.h"
#include "ZelmorSrv/cycle/MailKeys.h"
#include "ZelmorSrv/cycle/MailboxConnection.h"
#include "ZelmorSrv/cycle/MessageIntake.h"
#include "ZelmorSrv/cycle/Pop3Dialogue.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"

#include <memory>
#include <set>
#include <string>

namespace {

// Lets the thread's event loop run for `milliseconds` of its clock: other
// sockets and requests are served while a dialogue pauses. A quit request
// ends the pause (the next wait of the dialogue then ends the connection).
void PumpFor(int milliseconds)
{
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    const platform::Clock& clock = loop.GetClock();
    const platform::Millis end = clock.Now() + milliseconds;
    for (platform::Millis now = clock.Now(); now < end && !loop.IsQuitting(); now = clock.Now())
        loop.Pump(end - now);
}

// The POP3 or IMAP dialogue of `account` over `socket`.
std::unique_ptr<MailboxDialogue> DialogueFor(const POP3_IMAP_Properties& account, ktSocket& socket,
                                             Dialog_with_Logfile_and_Trigger& log)
{
    if (account.IMAP_not_POP)
        return std::make_unique<ImapDialogue>(socket, account.Server, account.Username);
    return std::make_unique<Pop3Dialogue>(
        socket, account.Server, account.Username, [&log](const std::string& line) { log.WriteLogLine(line); }, PumpFor);
}

} // namespace

void CMailCycle::DownloadAccount(POP3_IMAP_Properties& account)
{
    if (IsSwitchedOff(account.Server))
        return;

    const std::string address = ResolveHost(account.Server);
    const bool unresolved =
        address == account.Server && !account.Server.empty() && static_cast<signed char>(account.Server[0]) > '9';
    m_Log.WriteLogLine(FormatResourceString(TextId::Retrieving, account.Displayname.c_str(),
                                            unresolved ? "ip not found" : address.c_str()));

    std::set<std::string> failedHere;
    for (int reconnects = 0; FetchOverOneConnection(account, address, failedHere) && reconnects < kMostReconnects;
         ++reconnects) {
    }
}

bool CMailCycle::FetchOverOneConnection(POP3_IMAP_Properties& account, const std::string& address,
                                        std::set<std::string>& failedHere)
{
    std::string greeting;
    const std::unique_ptr<ktSocket> socket =
        MailboxConnection(m_Settings, m_Log, m_WarningEvents, m_MailboxConnections).Open(account, address, greeting);
    if (!socket)
        return false;
    socket->m_nTimeout = account.Timeout;

    const std::unique_ptr<MailboxDialogue> dialogue = DialogueFor(account, *socket, m_Log);
    bool again = false;
    try {
        dialogue->Login(greeting, account.Username, account.Password);
        MessageIntake(*this, account, *dialogue, socket->m_Deadlines, failedHere).Run();
    } catch (const ktException& e) {
        const std::string text = FormatResourceString(TextId::RetrievalFailed) + e.GetText();
        m_Log.WriteLogLine(text);
        LogWarningEvent(text);
        if (const auto* doubt = dynamic_cast<const FramingInDoubt*>(&e)) {
            again = doubt->Rule().reconnects; // no QUIT: the server deletes nothing
        } else {
            try {
                socket->WriteLine("QUIT\r\n");
            } catch (const ktException&) {
                // the connection may be gone already
            }
        }
        SaveMessageQueue();
        SaveDownloadedUids();
    }
    socket->Close();
    return again;
}

void CMailCycle::ReplaceSender(cMessage& message)
{
    if (std::string from; m_Settings.ReplaceSender(message.m_FromText, from))
        message.SetHeader("From", from);
}
