#pragma once
// What the antivirus steps of the mail cycle work with: the service's
// settings, its log sink and its engine state, where a warning goes to the
// event log, and the wall clock. The mail cycle makes it for each step.

#include "ZelmorSrv/antivirus/VirusEngine.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "config/Zelmor_Configuration.h"

#include <ctime>
#include <functional>
#include <string>

struct AntivirusContext {
    Zelmor_Configuration& settings;
    Dialog_with_Logfile_and_Trigger& log;
    VirusEngine& engine;
    // Reports a warning to the event log (when the settings want it).
    std::function<void(const std::string&)> warningEvent;
    // Wall-clock seconds.
    std::function<std::time_t()> now;
};
