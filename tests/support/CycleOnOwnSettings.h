#pragma once
// A mail cycle on settings and a log sink of its own, as the service's
// application object gives its cycle its own: a test, a fuzz target or a
// benchmark sets the settings on the cycle object itself. The derived class
// takes the log lines.

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "config/Zelmor_Configuration.h"

#include <utility>

class CycleOnOwnSettings : public Zelmor_Configuration, public Dialog_with_Logfile_and_Trigger, public CMailCycle {
public:
    explicit CycleOnOwnSettings(TimeSource now = &SystemTime, CycleHooks& hooks = CycleHooks::Defaults())
        : CMailCycle(*this, *this, std::move(now), hooks)
    {
    }

    // Both the settings' sender replacement and the cycle's.
    using CMailCycle::ReplaceSender;
    using Zelmor_Configuration::ReplaceSender;

    void Trigger(int) override {}
};
