#pragma once
// What the antivirus steps of the mail cycle work with: the context every
// check has (CheckContext.h: settings, log, warning events, clock, queue,
// held mail), the engine state, and where a notification to the postmaster
// goes. The mail cycle makes it for each step.

#include "ZelmorSrv/antivirus/VirusEngine.h"
#include "ZelmorSrv/checks/CheckContext.h"

#include <functional>
#include <string>

struct AntivirusContext : CheckContext {
    VirusEngine& engine;
    // Queues a notification to the postmaster that mail is now held for want
    // of a virus scan (`held`) or goes on again (not `held`); `text` says why.
    // Throws ktException when the notification cannot be written. May be
    // empty (no notification).
    std::function<void(bool held, const std::string& text)> notifyPostmaster{};
};
