#pragma once
// The line-socket interface through which every protocol client talks to its
// server, over plain TCP or TLS alike.
//
// Order of use: construct; set m_pSink and m_nTimeout; Create or CreateBound;
// Connect; ReadReply for a greeting or reply, ReadLine for data lines, WriteLine
// for each command (the caller ends it with CR LF); Close; destroy. Every call
// may throw ktException with a user-visible text.

#include "common/ktDeadlines.h"

#include <string>

class Dialog_with_Logfile_and_Trigger;

class ktAbstractSocket {
public:
    virtual ~ktAbstractSocket() = default;

    // An unbound stream socket.
    virtual bool Create() = 0;
    // A socket of `type` (SOCK_STREAM or SOCK_DGRAM) on `port` (0: any) and
    // `bindAddress` (empty: every address), asking for the notifications in `events`.
    virtual bool CreateBound(unsigned port, int type, unsigned events, const std::string& bindAddress) = 0;
    virtual bool Connect(const std::string& host, unsigned port) = 0;
    virtual std::string ReadReply() = 0;
    virtual std::string ReadLine() = 0;
    // As ReadLine(), giving the line in `line` and keeping its memory for the
    // next one, so a reader that reuses one string allocates nothing per line.
    virtual void ReadLine(std::string& line) = 0;
    virtual bool Drain() = 0;
    virtual int WriteLine(const std::string& text) = 0;
    virtual void Close() = 0;
    virtual bool HasLine() = 0;
    virtual int GetLineCount() = 0;

    // Where traffic and notices are logged; null logs nothing.
    Dialog_with_Logfile_and_Trigger* m_pSink = nullptr;
    // Read and connect time-out in seconds.
    int m_nTimeout = 300;
    // Set by ReadLine when it returned "" because its overall limit ran out
    // (data kept trickling in without completing a line); cleared by every other
    // ReadLine. A caller that must not take a cut-off text for a complete one
    // (the mail retrieval) checks it after each ReadLine.
    bool m_bReadCutOff = false;
    // Limits of the connection and of the transfer under way that no arriving
    // data stretches (ktDeadlines.h); none after construction.
    ktDeadlines m_Deadlines;
};
