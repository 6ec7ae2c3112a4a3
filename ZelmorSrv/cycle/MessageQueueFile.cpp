/*
 * ClearMessageQueue empties the cycle's in-memory queue m_Queue of every message.
 */
#include "ZelmorSrv/cycle/CMailCycle.h"

#include "message/cMessage.h"

void CMailCycle::SaveMessageQueue() {}
void CMailCycle::LoadMessageQueue() {}
void CMailCycle::ClearMessageQueue()
{
    m_Queue.clear();
}
