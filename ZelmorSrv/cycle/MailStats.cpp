#include "ZelmorSrv/cycle/CMailCycle.h"

#include "message/cMessage.h"

void CMailCycle::WriteMailStats(const cMessage&, const std::string&) {}
