#pragma once
// What every check of the queue and every sender of the service's own mail
// works with, made by the mail cycle in one place (CMailCycle::Checks): the
// settings, the log sink, the sink of warning events, the wall clock, the
// queue and the mails held back in this cycle. The antivirus steps add their
// engine to it (AntivirusContext.h); the relay adds what only the queue's
// owner can do (RelayOwner in RelaySender.h).
//
// A check copies the context; the settings, the log, the queue and the held
// mail stay with their owner, who keeps them alive and unchanged by others
// while a check runs. Threads: the service thread.

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "config/Zelmor_Configuration.h"

#include <ctime>
#include <functional>
#include <string>
#include <utility>

class HeldMail;
class cMessageQueue;

struct CheckContext {
    using Lines = std::function<void(const std::string&)>;
    using Clock = std::function<std::time_t()>;

    Zelmor_Configuration& settings;
    Dialog_with_Logfile_and_Trigger& log;
    // Reports a warning to the event log when the settings want it
    // (EventLogWarnings below); may be empty (no warning events).
    Lines warningEvent;
    // Wall-clock seconds.
    Clock now;
    // The messages waiting for delivery, and the mails a check held in this cycle.
    cMessageQueue& queue;
    HeldMail& held;

    // The log sink as a function of one line, for helpers that take one.
    Lines LogLines() const
    {
        return [&sink = log](const std::string& line) { sink.WriteLogLine(line); };
    }
    void Warn(const std::string& text) const
    {
        if (warningEvent)
            warningEvent(text);
    }
};

// The warning sink of a context: `eventLog` (called with the text) gets a
// warning only while `settings` ask for warnings in the event log
// (Enable_Eventlog), as they stand when the warning comes.
template <class EventLog> CheckContext::Lines EventLogWarnings(const Zelmor_Configuration& settings, EventLog eventLog)
{
    return [&settings, eventLog = std::move(eventLog)](const std::string& text) {
        if (settings.Enable_Eventlog)
            eventLog(text);
    };
}
