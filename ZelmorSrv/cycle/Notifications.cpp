#include "ZelmorSrv/cycle/CMailCycle.h"

#include "message/cMessage.h"

void CMailCycle::QueueNotification(NotificationKind, const cMessage*, const std::string&) {}
