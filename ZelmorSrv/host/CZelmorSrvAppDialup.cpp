// The dial-up connection of the service: the main loop's watch and the dial
// and hang-up around a mail cycle, over pppd (platform/dialup).

#include "ZelmorSrv/host/CZelmorSrvApp.h"
#include "ZelmorSrv/host/EventLog.h"
#include "common/ktFormat.h"
#include "platform/eventloop/EventLoop.h"

#include <algorithm>

bool CZelmorSrvApp::DialupLayerPresent()
{
    if (platform::DialupLayerInstalled()) {
        m_bDialupMissingReported = false;
        return true;
    }
    if (!m_bDialupMissingReported && Enable_Eventlog) {
        LogWarning(FormatResourceString(TextId::DialupMissing, platform::PppdPath().c_str()));
        m_bDialupMissingReported = true;
    }
    return false;
}

bool CZelmorSrvApp::CheckDialupTrigger()
{
    if (!Use_Dialup || !DialupLayerPresent())
        return false;
    const std::vector<std::string> active = platform::ListActiveConnections();
    const bool entryActive = std::find(active.begin(), active.end(), DU_Connection) != active.end();
    return (DU_triger_when_active && entryActive) || (DU_triger_when_any_active && !active.empty());
}

void CZelmorSrvApp::DialupFailed(const std::string& reason)
{
    const std::string failed = FormatResourceString(TextId::DialupFailed);
    if (Enable_Eventlog)
        LogWarning(failed + ": " + reason);
    WriteLogLine(failed);
    WriteLogLine(FormatResourceString(TextId::DialupReason, DU_Connection.c_str(), reason.c_str()));
}

bool CZelmorSrvApp::DialUpForCycle()
{
    m_RasConnection.Forget();
    if (!DialupLayerPresent()) {
        DialupFailed(FormatResourceString(TextId::DialupMissing, platform::PppdPath().c_str()));
        return false;
    }
    // Any connection that is up serves the cycle; it is not the cycle's to hang up.
    if (!platform::ListActiveConnections().empty())
        return true;

    WriteLogLine(FormatResourceString(TextId::Dialling, DU_Connection.c_str()));
    // A stop of the service ends the dial at once (it quits this thread's loop).
    const platform::DialRequest request{DU_Connection, DU_Username, DU_Password, m_DialTimeoutMs,
                                        platform::EventLoop::ForThisThread().QuitFd()};
    const platform::DialupStatus dialled = platform::Dial(request, m_RasConnection);
    if (dialled && platform::LinkConnected(m_RasConnection))
        return true;
    std::string reason = dialled.text;
    if (reason.empty())
        reason = "pppd reported the link up, but interface " + m_RasConnection.Interface() + " is not up";
    // A partly made connection is not left behind.
    if (m_RasConnection.Dialled()) {
        platform::HangUp(m_RasConnection, m_HangUpWaitMs); // the dial's reason is the one to tell
    }
    DialupFailed(reason);
    return false;
}

void CZelmorSrvApp::HangUpAfterCycle()
{
    if (!m_RasConnection.Dialled())
        return;
    if (DU_no_disconnect) {
        m_RasConnection.Forget();
        return;
    }
    const std::string entry = m_RasConnection.Entry();
    const platform::DialupStatus hungUp = platform::HangUp(m_RasConnection, m_HangUpWaitMs);
    if (hungUp) {
        WriteLogLine(FormatResourceString(TextId::HungUp, entry.c_str()));
    } else {
        const std::string& reason = hungUp.text;
        const std::string failed = FormatResourceString(TextId::HangUpFailed);
        WriteLogLine(failed);
        WriteLogLine(FormatResourceString(TextId::HangUpReason, entry.c_str(), reason.c_str()));
        if (Enable_Eventlog)
            LogWarning(failed + " " + reason);
    }
}
