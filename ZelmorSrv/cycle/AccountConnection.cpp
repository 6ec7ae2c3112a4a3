#include "ZelmorSrv/cycle/CMailCycle.h"

#include "message/cMessage.h"

// Mailbox retrieval is not built yet: accounts are passed over.
void CMailCycle::DownloadAccount(POP3_IMAP_Properties&) {}
void CMailCycle::ReplaceSender(cMessage&) {}
