// The outgoing relay's place in the cycle: the gate and the sender's owner.
// A mail the relay server accepted is journaled at once, as delivery
// journals what it finished (QueueFile::Journal), so a crash before the
// queue file is written never sends it a second time.

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/relay/RelaySender.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "message/cMessage.h"

namespace {

class CycleRelayOwner : public RelayOwner {
public:
    explicit CycleRelayOwner(CMailCycle& cycle) : m_Cycle(cycle) {}

    void MessageSent(const cMessage& message) override
    {
        if (!m_Journal.Append(QueueFile::FinishedJournalRecord(message.GetFileName())) || !m_Journal.Sync())
            m_Cycle.Log().WriteLogLine(FormatResourceString(TextId::FileError, "Messages.tmp.journal"));
    }
    void MarkMadeByService(cMessage& message) override
    {
        DeliveryState state = DeliveryState::Of(message);
        state.made = true;
        state.StoreIn(message);
    }
    std::vector<std::string> FinalRecipients(const cMessage& message) const override
    {
        return DeliveryState::Of(message).done;
    }
    void AddFinalRecipients(cMessage& message, const std::vector<std::string>& recipients) override
    {
        DeliveryState state = DeliveryState::Of(message);
        state.done.insert(state.done.end(), recipients.begin(), recipients.end());
        state.StoreIn(message);
    }
    void SaveQueue() override { m_Cycle.SaveMessageQueue(); }

private:
    CMailCycle& m_Cycle;
    StateJournal m_Journal = m_Cycle.QueueFileStep().Journal();
};

} // namespace

void CMailCycle::SendOutgoingIfDue(bool fromCycle)
{
    if (!m_Settings.Out_SMTP_enable || (m_Settings.Out_SMTP_wait_until_POP && !fromCycle))
        return;
    if (fromCycle) {
        if (RelaySender::HasOutgoing(m_Queue))
            SendOutgoingMail();
        return;
    }
    if (!m_bOutgoingWaiting || m_bCycleRunning || !m_RelayBackOff.Due(m_Now(), m_Settings))
        return;
    // No cycle may start, from an administration trigger while the sender
    // waits for the server, and change the queue under it.
    m_bCycleRunning = true;
    try {
        LoadMessageQueue();
        if (RelaySender::HasOutgoing(m_Queue))
            SendOutgoingMail();
    } catch (const ktException& e) {
        m_Log.WriteLogLine(e.GetText());
    }
    ClearMessageQueue();
    m_bCycleRunning = false;
}

void CMailCycle::SendOutgoingMail()
{
    CycleRelayOwner owner(*this);
    RelaySender(Checks(), owner).Run();
    if (RelaySender::HasOutgoing(m_Queue))
        m_RelayBackOff.Failed(m_Now(), m_Settings);
    else
        m_RelayBackOff.Succeeded();
}

void CMailCycle::QueueOutgoingMessage(cMessage& message)
{
    if (m_bCycleRunning)
        throw ktException("The mail queue is in use: the mail was not taken, the client may send it again later.");
    m_bCycleRunning = true;
    const struct Release {
        CMailCycle& cycle;
        ~Release()
        {
            cycle.ClearMessageQueue();
            cycle.m_bCycleRunning = false;
        }
    } release{*this};
    if (!m_QueueFile.Add(message))
        throw ktException::FromTable(TextId::FileError, "messages.tmp");
}
