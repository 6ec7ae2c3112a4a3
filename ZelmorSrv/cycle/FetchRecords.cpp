#include "ZelmorSrv/cycle/CMailCycle.h"

void CMailCycle::SaveDownloadedUids() {}
void CMailCycle::LoadDownloadedUids() {}
void CMailCycle::SaveSentIds() {}
void CMailCycle::LoadSentIds() {}
void CMailCycle::ClearDownloadedUids()
{
    m_DownloadedUids.clear();
}
void CMailCycle::ClearSentIds()
{
    m_SentIds.clear();
}
void CMailCycle::PruneDownloadedUids() {}
