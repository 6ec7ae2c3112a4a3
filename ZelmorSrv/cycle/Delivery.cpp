#include "ZelmorSrv/cycle/CMailCycle.h"

#include "message/cMessage.h"

// Delivery is not built yet: the queue stays as it is.
void CMailCycle::DeliverQueue() {}
