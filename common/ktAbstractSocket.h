#pragma once
// The line-socket interface through which every protocol client talks to its
// server, over plain TCP or TLS alike.
//
// Order of use: construct; set m_pSink and m_nTimeout; Create or CreateBound;
// Connect; ReadReply for a greeting or reply, ReadLine for data lines, WriteLine
// for each command (the caller ends it with CR LF); Close; destroy. Every call
// may throw ktException with a user-visible text.

#include "common/ktDeadlines.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class Dialog_with_Logfile_and_Trigger;

// What a reader of lines in runs (ktAbstractSocket::TakeWholeLines) asks of each
// line before it joins the run.
class ktLineFilter {
public:
    enum class Verdict {
        Leave,        // the line, and every line after it, is left for ReadLine
        Take,         // the line joins the run
        DropFirstByte // the line joins the run without its first byte
    };
    // What becomes of `line` (line end included).
    virtual Verdict Judge(std::string_view line) = 0;

protected:
    ktLineFilter() = default;
    ktLineFilter(const ktLineFilter&) = default;
    ktLineFilter& operator=(const ktLineFilter&) = default;
    ~ktLineFilter() = default;
};

// A ktLineFilter that asks `rule` (a callable taking std::string_view and
// giving a ktLineFilter::Verdict).
template <typename Rule> class ktLineFilterOf final : public ktLineFilter {
public:
    explicit ktLineFilterOf(Rule rule) : m_Rule(std::move(rule)) {}
    Verdict Judge(std::string_view line) override { return m_Rule(line); }

private:
    Rule m_Rule;
};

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
    // Appends to `text` the received lines that follow, as ReadLine would
    // give them one by one, without waiting: only lines that have come whole
    // and end with CR LF, no more than `maxBytes` received in all, each as
    // `filter` judges it. Stops before the first line that is not so, that
    // the filter leaves, or that ReadLine alone gives as it should (one with
    // a NUL byte, any line while traffic is traced).
    // Returns the bytes appended; 0 tells the caller to read the next line
    // with ReadLine. A socket that cannot hand out lines in runs always
    // returns 0.
    virtual std::size_t TakeWholeLines(std::string& /*text*/, std::size_t /*maxBytes*/, ktLineFilter& /*filter*/)
    {
        return 0;
    }
    virtual bool Drain() = 0;
    virtual int WriteLine(const std::string& text) = 0;
    virtual void Close() = 0;
    virtual bool HasLine() = 0;
    virtual int GetLineCount() = 0;

    // Where traffic and notices are logged; null logs nothing.
    Dialog_with_Logfile_and_Trigger* m_pSink = nullptr;
    // Read and connect time-out in seconds.
    int m_nTimeout = 300;
    // Set by ReadLine when it returned "" because data kept trickling in,
    // slower than the progress floor (ktProgressFloor), without completing a
    // line; cleared by every other ReadLine. A caller that must not take a
    // cut-off text for a complete one (the mail retrieval) checks it after
    // each ReadLine.
    bool m_bReadCutOff = false;
    // Limits of the connection and of the transfer under way that no arriving
    // data stretches, and the progress floor of a transfer (ktDeadlines.h);
    // none after construction.
    ktDeadlines m_Deadlines;
};
