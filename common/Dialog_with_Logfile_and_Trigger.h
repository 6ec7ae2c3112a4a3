#pragma once
// The application's log sink: sockets trace their traffic into it, and an
// administration connection uses it to start a mail cycle.

#include <string>

class Dialog_with_Logfile_and_Trigger {
public:
    virtual ~Dialog_with_Logfile_and_Trigger() = default;

    // Takes one log line (a trailing line feed, if any, is the implementer's to drop).
    virtual void WriteLogLine(const std::string& text) = 0;

    // Starts a mail cycle: 0 a full cycle, 1 a cycle that skips retrieval and
    // forces the antivirus update check.
    virtual void Trigger(int mode) = 0;

    // When set, line sockets log every line they write (">" and the line) and
    // read ("<" and the line).
    bool m_bTraceTraffic = false;
};
