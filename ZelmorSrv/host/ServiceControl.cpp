#include "ZelmorSrv/host/ServiceControl.h"

#include "ZelmorSrv/host/EventLog.h"

#include <chrono>
#include <thread>

void ServiceControl::RequestServiceStop()
{
    m_bStopRequested.store(true);
    while (!m_bRoutineFinished.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMillis));
}

bool ServiceControl::ReportServiceStatus(platform::ServiceState state, std::uint32_t waitHintMs)
{
    std::unique_lock guard(m_StatusLock);
    m_State = state;
    if (state == platform::ServiceState::Running || state == platform::ServiceState::Stopped)
        m_nLastCheckPoint = 0;
    else
        m_nLastCheckPoint = m_nCheckPoint++;
    if (m_bDebugMode)
        return true;
    const bool sent = platform::NotifyServiceStatus(state, m_nLastCheckPoint, waitHintMs);
    guard.unlock();
    if (!sent)
        LogError("SetServiceStatus");
    return sent;
}

bool ServiceControl::ReportCurrentStatus()
{
    return ReportServiceStatus(CurrentState(), 0);
}

platform::ServiceState ServiceControl::CurrentState() const
{
    std::lock_guard guard(m_StatusLock);
    return m_State;
}

std::uint32_t ServiceControl::LastCheckpoint() const
{
    std::lock_guard guard(m_StatusLock);
    return m_nLastCheckPoint;
}
