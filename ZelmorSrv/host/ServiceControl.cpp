/*
 * Implements the stop handshake and the status reports. RequestServiceStop and MarkRoutineFinished
 * meet on m_bRoutineFinished. The wakers are called under m_WakerLock, and every status report
 * passes through ReportServiceStatus under m_StatusLock.
 */
#include "ZelmorSrv/host/ServiceControl.h"

#include "ZelmorSrv/host/EventLog.h"

void ServiceControl::RequestServiceStop()
{
    // Set before the waker runs, so the body it wakes sees the stop.
    m_bStopRequested.store(true);
    {
        std::lock_guard guard(m_WakerLock);
        if (m_StopWaker)
            m_StopWaker();
    }
    // Returns at once if the body already finished; otherwise blocks until MarkRoutineFinished
    // notifies.
    m_bRoutineFinished.wait(false);
}

void ServiceControl::MarkRoutineFinished()
{
    m_bRoutineFinished.store(true);
    m_bRoutineFinished.notify_all();
}

void ServiceControl::SetStopWaker(std::function<void()> waker)
{
    std::lock_guard guard(m_WakerLock);
    m_StopWaker = std::move(waker);
    // Covers a stop that was requested before the body installed its waker.
    if (m_StopWaker && m_bStopRequested.load())
        m_StopWaker();
}

void ServiceControl::SetPassWaker(std::function<void()> waker)
{
    std::lock_guard guard(m_WakerLock);
    m_PassWaker = std::move(waker);
}

void ServiceControl::WakePass()
{
    std::lock_guard guard(m_WakerLock);
    if (m_PassWaker)
        m_PassWaker();
}

void ServiceControl::SetStatusNote(const std::string& note)
{
    {
        std::lock_guard guard(m_StatusLock);
        m_StatusNote = note;
    }
    ReportCurrentStatus();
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
    // The lock stays held while notifying, so reports go out in the order their states were
    // recorded; it is released before LogError.
    const bool sent = platform::NotifyServiceStatus(state, m_nLastCheckPoint, waitHintMs, m_StatusNote);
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
