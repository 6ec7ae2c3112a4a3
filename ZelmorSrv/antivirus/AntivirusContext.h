#pragma once
// What the antivirus steps of the mail cycle work with: the service's
// settings, its log sink and its engine state, where a warning goes to the
// event log, the wall clock, and where a notification to the postmaster goes.
// The mail cycle makes it for each step.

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
    // Queues a notification to the postmaster that mail is now held for want
    // of a virus scan (`held`) or goes on again (not `held`); `text` says why.
    // Throws ktException when the notification cannot be written. May be
    // empty (no notification).
    std::function<void(bool held, const std::string& text)> notifyPostmaster{};
};
