#pragma once
// The plain TCP line socket: an asynchronous socket that turns the received
// byte stream into a queue of CR LF lines and offers blocking line reads and
// writes with time-outs.
//
// Hostile input: every received byte comes from the server. The text waiting
// for its line end is limited to kMaxPendingBytes: a longer line is read
// through to its end (its first CR LF) without being kept, and the read that
// comes to its place throws ktLineTooLong (string 5740) with its length; the
// next read gives the line after it. The queue of
// received lines is bounded too: while it holds more than kMaxQueuedLines lines
// or kMaxQueuedBytes bytes (lines and bytes not yet cut into lines), nothing
// more is read from the connection, so a flooding peer waits in TCP flow
// control; reading resumes once the reader has taken half of that. Memory thus
// stays bounded by what the reader has not taken, and one receive notification
// takes in at most kMaxQueuedBytes plus one kReceiveChunk (and text without a
// line end up to kMaxPendingBytes), however fast the peer sends.
//
// Framing: received bytes are cut into lines a few at a time as the reader
// takes them (whenever a complete line has been received, at least one is
// queued in m_Lines), so a line is made just before it is read rather than
// thousands ahead of it. GetLineCount, ReadAll and the TLS socket's
// GetPendingText see every line received. The receive buffer is allocated once
// per socket and the queue reuses the memory of the lines taken, so a reader
// that passes its own string to ReadLine(std::string&) makes no allocation per
// line.
//
// Waiting: every read, connect and send waits by pumping the thread's
// EventLoop, so the notifications of all sockets of the thread (and any posted
// message) are served meanwhile; a wait wakes the moment its data arrives.
// Time-outs run on the loop's clock. A notification may close or delete its
// own socket (listeners delete their closed children in OnChildClosed).
//
// Ending a wait from outside: once the thread's loop is asked to quit (the
// service's stop), every wait ends at once, and so does a wait that reaches
// one of m_Deadlines (limits that arriving data does not stretch, or a
// transfer's progress floor that too few bytes did not keep). Either
// closes the connection and throws ktConnectionEnded, so nothing more is read
// or sent on it; a reader taking queued lines without waiting meets the same
// end within kLinesPerLimitCheck lines.
//
// Failures are thrown as ktException with a string-table text:
//   68 no line within the time-out, 69 connect refused at once or the host
//   unknown, 70 no connection within the time-out, 98 the connection closed,
//   5740 a line longer than kMaxPendingBytes (ktLineTooLong, which ends no
//   connection; 5000 when a kind of socket closed it), 5001 no send progress within
//   the time-out, 5020 the loop was asked to quit, 5021 a limit of
//   m_Deadlines ran out, 5710 a progress floor of m_Deadlines was not kept
//   (either named in the text).
//
// Tracing: with a sink whose m_bTraceTraffic is set, lines written are logged
// as ">" and the line, lines read as "<" and the line. Passwords never reach
// the trace: the arguments of PASS, LOGIN, AUTH and AUTHENTICATE (after an
// optional IMAP tag) are masked, and so are the lines that answer an
// authentication challenge, until the server's final reply.
//
// Threads: a socket belongs to the thread that created it. Its notifications
// run only while that thread pumps its own EventLoop, and other threads reach
// the socket only by posting to that loop, so the line queue is filled and
// emptied on one thread and takes no lock.

#include "common/ktAbstractSocket.h"
#include "common/ktLineQueue.h"
#include "platform/net/AsyncSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ktSocket : public platform::AsyncSocket, public ktAbstractSocket {
public:
    // Bytes taken per receive.
    static constexpr std::size_t kReceiveChunk = 100000;
    // Reading pauses while the queue holds more lines or bytes than these.
    static constexpr std::size_t kMaxQueuedLines = 16384;
    static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
    // Queued lines taken without a wait between two looks at the quit
    // request and the deadlines.
    static constexpr int kLinesPerLimitCheck = 64;
    // Received bytes framed into lines at a time, up to the next LF.
    static constexpr std::size_t kFrameSlice = 512;

    ktSocket();
    ~ktSocket() override;

    bool Create() override;
    bool CreateBound(unsigned port, int type, unsigned events, const std::string& bindAddress) override;
    void Close() override;

    // Reads what is available and queues the complete lines, until the socket
    // has nothing more or the queue is full (see above); a receive error closes
    // the socket.
    void OnReceive(int error) override;
    void OnSend(int error) override;
    void OnOutOfBandData(int error) override;
    void OnAccept(int error) override;
    void OnConnect(int error) override;
    // Marks the socket closed and tells the parent listener, which may delete it.
    void OnClose(int error) override;

    // Sends all `length` bytes, waiting while the peer is slow; no trace, no
    // closed check. Returns the count, or -1 when the send failed.
    virtual int SendRaw(const char* data, std::size_t length);
    // Waits until the peer has taken every byte sent (UnsentBytes is 0),
    // until something arrives from it (an early reply), or until the
    // connection ends. The kernel tells no event when the peer acknowledges
    // bytes, so the queue is looked at every kUnsentCheckMs while bytes remain
    // (and at once when anything else wakes the thread). A silence is bounded
    // by m_nTimeout s from the last byte taken, the pace by the progress floor
    // (ktProgressFloor over the bytes taken); either ends the wait with 5001.
    // From the start of the wait until the queue is empty, a close of any
    // cause (this failure, a limit of m_Deadlines, the service's stop)
    // resets the connection and drops what the peer has not taken: a text
    // given up for lost never reaches the peer whole behind our back.
    void WaitUntilTaken();
    // The longest pause between two looks at the unsent queue.
    static constexpr platform::Millis kUnsentCheckMs = 200;
    // Traces (line by line) and sends `text` whole in one send ("\n" alone is
    // sent as CR LF): a group of pipelined commands leaves together. Returns the
    // count, or -1 when the send failed; throws 98 when closed.
    int WriteLine(const std::string& text) override;
    // Traces the lines of `text` as WriteLine does, for lines that the caller
    // sends within a larger write of its own.
    void NoteLinesWritten(std::string_view text);
    // The next line with its line end. Waits while data keeps arriving at the
    // pace of ktProgressFloor (ktDeadlines.h); text that comes slower without
    // completing a line is cut off: "" is returned and m_bReadCutOff set (every
    // other return clears it). Throws 68 after m_nTimeout s without data, 98
    // when closed with nothing left to read. A close while waiting returns the
    // partial text received so far.
    std::string ReadLine() override;
    // As ReadLine(), giving the line in `line`, whose memory is kept for a
    // later line: a caller that reads every line into the same string makes no
    // allocation per line.
    void ReadLine(std::string& line) override;
    // Takes the next received line into `line` without waiting; false (and
    // `line` untouched) when no complete line has arrived.
    bool TakeLine(std::string& line);
    // TakeWholeLines: the queued lines first, then the received bytes not framed yet,
    // which it copies whole lines at a time without making a line of each.
    // Ends the connection (EndIfDue) as a wait would.
    std::size_t TakeWholeLines(std::string& text, std::size_t maxBytes, ktLineFilter& filter) override;
    // The next line that, with leading white space removed, has at least three
    // characters (line end counted); shorter ones are skipped. Throws 68 when
    // m_nTimeout s pass in all, 98 when closed with no line queued.
    std::string ReadReply() override;
    // Every queued line and the pending text, joined; does not wait.
    virtual std::string ReadAll();
    // Connects and waits; a host name is resolved within the same time-out.
    // True when connected, false when refused while waiting or aborted; throws
    // 69 (refused at once, or the name unknown) or 70.
    bool Connect(const std::string& host, unsigned port) override;
    // Runs the thread's pending messages and idle processing; false when the
    // loop has been asked to quit.
    virtual bool PumpMessages();
    // Hands `text` without one trailing LF to the sink.
    virtual void Trace(const std::string& text);
    // Connected and at least one line queued.
    bool HasLine() override;
    virtual void OnChildClosed(ktSocket* child);
    virtual bool IsReadyToSend();
    // Reads and discards the queued lines, dropped ones included.
    bool Drain() override;
    // The peer's address can be read.
    virtual bool IsConnected();
    int GetLineCount() override;
    // Makes the current and later waits return at once.
    void Abort();

    bool m_bActivity = false;
    ktSocket* m_pParent = nullptr;
    bool m_bReadyToSend = true;
    bool m_bAbort = false;
    ktLineQueue m_Lines;
    bool m_bConnected = false;
    bool m_bClosed = false;
    std::string m_Pending;
    // Set by a kind of socket that closed the connection for a line longer
    // than kMaxPendingBytes (ktSocket_Telnet).
    bool m_bOverflow = false;

protected:
    // The byte transport under the line framing: plain TCP here; a TLS socket
    // encrypts and decrypts in between. Both return a count, or -1 with
    // `wouldBlock` telling whether only the socket has to become ready first; a
    // receive of 0 means the peer has ended the stream.
    virtual int ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock);
    virtual int SendBytes(const char* data, std::size_t length, bool& wouldBlock);
    // Cuts every received byte into lines.
    void FrameAll();
    // Bytes have arrived that no reader has taken yet (lines, text without
    // its line end, bytes not framed).
    bool HoldsReceived() const;
    // Reads and discards one line, one dropped for its length included.
    void DiscardLine();

    // Pumps the loop, waiting at most `maxWait` ms for something to happen
    // (less when a deadline comes first); ends the connection (EndIfDue)
    // before and after.
    void WaitForEvents(platform::Millis maxWait);

private:
    // `maxWait` cut to the time left until the earliest deadline.
    platform::Millis CapToDeadline(platform::Millis maxWait) const;
    // Closes the connection and throws 5020 when the loop is asked to quit,
    // 5021 when a deadline has passed.
    void EndIfDue();
    // EndIfDue once per kLinesPerLimitCheck calls: for lines taken without a wait.
    void EndIfDueEveryFewLines();
    // The socket was closed or aborted meanwhile: a wait would only run out.
    bool NothingToWaitFor() const;
    // Takes the next queued line into `line` ("" when none is queued);
    // throws ktLineTooLong, `line` left empty, for a line dropped there.
    void PopLine(std::string& line);
    // Drops the received `bytes` that belong to a line too long to keep, up
    // to its CR LF, and queues its stand-in there; returns the bytes after it.
    std::string_view DropLongLine(std::string_view bytes);
    // Ends the line being dropped at the close of the connection: throws
    // ktLineTooLong when one was.
    void EndDroppedLineAtClose();
    // TakeWholeLines over the received bytes not framed yet, which start a
    // line: appends the lines taken to `text` and returns the bytes they took
    // of the received ones.
    std::size_t TakeUnframedLines(std::string& text, std::size_t maxBytes, ktLineFilter& filter);
    // Room for the next receive behind the unframed bytes.
    char* ReceiveSpace();
    // Frames the next unframed bytes, `slice` of them up to the next LF (all
    // when there is none).
    void FrameSlice(std::size_t slice);
    // Frames slices of `slice` bytes until a line is queued or every received
    // byte is framed: a reader of single lines has a few made at once, a
    // reader of runs (TakeWholeLines) only the next one.
    void FrameUntilLine(std::size_t slice = kFrameSlice);
    // Bytes of the queued lines and of the bytes not framed yet.
    std::size_t QueuedBytes() const;
    // The queue holds more than its bounds allow: nothing more is read.
    bool QueueFull() const;
    // Reading paused for a full queue that has room again: takes in what waits.
    void TakeInWhenRoom();
    [[noreturn]] void ThrowClosed();
    bool TraceOn() const;
    void NoteLineRead(const std::string& line);
    // Traces one line written (secrets masked) and follows authentication exchanges.
    void NoteLineWritten(std::string_view line);

    // An authentication exchange runs: the lines written answer challenges.
    bool m_bInAuthExchange = false;
    // Lines taken without a wait since the last EndIfDue.
    int m_nLinesSinceLimitCheck = 0;
    // OnReceive stopped reading because the queue was full.
    bool m_bReadingPaused = false;
    // The last receive of the plain transport took less than it asked for, so
    // the connection held nothing more; a TLS transport never sets it (its
    // session may hold decrypted bytes that no poll announces).
    bool m_bTransportDrained = false;
    // Received bytes not framed yet: m_Raw[m_nRawBegin, m_nRawEnd); allocated
    // at the first receive.
    std::unique_ptr<char[]> m_Raw;
    std::size_t m_nRawBegin = 0;
    std::size_t m_nRawEnd = 0;
    // A line longer than kMaxPendingBytes is being dropped: its bytes
    // received so far (0: none is), and whether the last of them was a CR.
    std::uint64_t m_nDroppingBytes = 0;
    bool m_bDroppingAfterCR = false;
    // The lengths of the dropped lines whose stand-ins are queued, oldest
    // first. A stand-in is an empty line: a received line never is one.
    std::vector<std::uint64_t> m_DroppedLines;
};
