#pragma once
// The process-wide state of the service's run: the stop handshake between the
// control thread and the service body, and the status reports to the
// service manager.
//
// Stop: RequestServiceStop sets the stop flag, calls the stop waker that the
// body installed (it ends what the service thread waits for: the settings
// store, every socket and DNS wait, the pause between passes) and waits until
// the body has marked itself finished. The main loop looks at the flag
// between its passes; a running mail cycle ends at its next safe point
// (CMailCycle::RunMailCycle), so the body finishes within seconds whatever
// the peers do.
//
// A status note (for example that the settings could not be loaded) is added
// to every later status report until it is cleared.
//
// Status: each report carries a checkpoint, 0 for Running and Stopped, else
// the next number of a counter that starts at 1 and is never reset. In the
// console mode reports are not sent and count as delivered. A report that
// cannot be delivered writes the error event "SetServiceStatus".
//
// Threads: the flags are atomic one-way switches, set by one thread and read
// by others; the status reports are serialised by a lock.

#include "platform/service/ServiceStatus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class ServiceControl {
public:
    explicit ServiceControl(bool debugMode) : m_bDebugMode(debugMode) {}

    bool DebugMode() const { return m_bDebugMode; }

    bool StopRequested() const { return m_bStopRequested.load(); }
    // Sets the stop flag, calls the stop waker and returns when the body has finished.
    void RequestServiceStop();
    void MarkRoutineFinished();
    bool RoutineFinished() const { return m_bRoutineFinished.load(); }
    // Called on the stopping thread when a stop is requested (at once when one
    // already was); nullptr removes it. The waker must be safe on that thread.
    void SetStopWaker(std::function<void()> waker);
    // Ends the body's pause between passes, so that a request the next pass
    // acts on (a run-now request) is not left waiting for the pause's end.
    // The waker is installed by the body (nullptr removes it) and must be
    // safe on the calling thread.
    void SetPassWaker(std::function<void()> waker);
    void WakePass();

    // Adds `note` to this and every later report (empty: none) and reports
    // the current state again.
    void SetStatusNote(const std::string& note);

    // Records the state and reports it; false when the report failed.
    bool ReportServiceStatus(platform::ServiceState state, std::uint32_t waitHintMs);
    // Reports the current state once more (the answer to a control code).
    bool ReportCurrentStatus();
    platform::ServiceState CurrentState() const;
    // The checkpoint of the last report.
    std::uint32_t LastCheckpoint() const;

private:
    const bool m_bDebugMode;
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bRoutineFinished{false};

    std::mutex m_WakerLock;
    std::function<void()> m_StopWaker;
    std::function<void()> m_PassWaker;

    mutable std::mutex m_StatusLock;
    std::string m_StatusNote;
    platform::ServiceState m_State = platform::ServiceState::StartPending;
    std::uint32_t m_nCheckPoint = 1;
    std::uint32_t m_nLastCheckPoint = 0;
};
