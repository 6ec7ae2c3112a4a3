#pragma once
// What the host of a mail cycle supplies around the cycle's own steps: the
// dial-up before and the hang-up after it, the warning events, and a point
// between the steps. A cycle is given one set of hooks and calls nothing else
// of its host there. The defaults are those of a cycle that no service runs
// (tests, tools): no dial-up, warnings dropped, nothing between the steps.
//
// Threads: called on the thread that runs the cycle.

#include <string>

class CycleHooks {
public:
    virtual ~CycleHooks() = default;

    // The defaults, shared by every cycle that is given no hooks of its own.
    static CycleHooks& Defaults()
    {
        static CycleHooks defaults;
        return defaults;
    }

    // Before a cycle's work, when Use_Dialup is set: false when dialling
    // failed (the cycle then ends at once).
    virtual bool DialUpForCycle() { return true; }
    // After the cycle has saved its queue, when Use_Dialup is set.
    virtual void HangUpAfterCycle() {}
    // Reports a warning to the event log (the caller applies Enable_Eventlog).
    virtual void LogWarningEvent(const std::string& /*text*/) {}
    // Called after the queue is loaded and after the address cache is saved.
    virtual void CycleHook() {}
};
