#include "common/ktSocket.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineFraming.h"
#include "common/ktText.h"
#include "common/ktTimeout.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Unframed bytes cut into lines at a time (then up to the next LF): a handful
// of lines, so each is made just before it is read.
// The size of the buffer of unframed bytes.
constexpr std::size_t kRawCapacity = 2 * (ktSocket::kMaxQueuedBytes + ktSocket::kReceiveChunk);
// The wait before ReadLine's timers start, and Drain's pause per line (ms).
constexpr platform::Millis kFirstWaitMs = 100;
constexpr platform::Millis kDrainPauseMs = 10;
// Messages dispatched by one PumpMessages at most, so a flooding peer on
// another socket cannot hold a wait in the pump.
constexpr int kMaxMessagesPerPump = 256;
// What replaces a secret in the trace.
constexpr std::string_view kMask = "****";

constexpr std::array<std::string_view, 4> kSecretCommands = {"PASS", "LOGIN", "AUTH", "AUTHENTICATE"};
constexpr std::array<std::string_view, 2> kAuthCommands = {"AUTH", "AUTHENTICATE"};

[[noreturn]] void Throw(TextId id, int error = 0)
{
    throw ktException(id, FormatResourceString(id), error);
}

platform::Millis Seconds(int seconds)
{
    return static_cast<platform::Millis>(seconds) * 1000;
}

bool IsOneOf(std::string_view word, auto const& list)
{
    return std::any_of(list.begin(), list.end(), [&](std::string_view entry) { return EqualsNoCase(word, entry); });
}

// The protocol command of a written line: its first word, or the second when
// the first is an IMAP tag. `commandEnd` receives where the command word ends.
std::string_view CommandOf(std::string_view line, std::size_t& commandEnd)
{
    const auto wordAt = [&](std::size_t from, std::size_t& end) {
        end = line.find_first_of(" \r\n", from);
        if (end == std::string_view::npos)
            end = line.size();
        return line.substr(from, end - from);
    };
    std::string_view word = wordAt(0, commandEnd);
    if (IsOneOf(word, kSecretCommands) || commandEnd >= line.size() || line[commandEnd] != ' ')
        return word;
    std::size_t secondEnd;
    std::string_view second = wordAt(commandEnd + 1, secondEnd);
    if (IsOneOf(second, kSecretCommands)) {
        commandEnd = secondEnd;
        return second;
    }
    return word;
}

// The line end (CR and LF bytes) at the end of `text`.
std::string_view LineEndOf(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return text.substr(end);
}

// A server line asking the client for the next step of an authentication.
bool IsChallenge(std::string_view line)
{
    if (line.starts_with("334"))
        return true;
    return line.starts_with("+") && (line.size() == 1 || line[1] == ' ' || line[1] == '\r' || line[1] == '\n');
}

} // namespace

ktSocket::ktSocket() = default;

ktSocket::~ktSocket() = default;

bool ktSocket::Create()
{
    return AsyncSocket::Create(0, SOCK_STREAM, platform::kNotifyAll, {});
}

bool ktSocket::CreateBound(unsigned port, int type, unsigned events, const std::string& bindAddress)
{
    return AsyncSocket::Create(port, type, events, bindAddress);
}

void ktSocket::Close()
{
    if (!m_bClosed)
        AsyncSocket::Close();
    m_bClosed = true;
}

void ktSocket::OnReceive(int)
{
    for (;;) {
        // Set again below when the queue fills: a pass that ends otherwise
        // (the peer closed, nothing more waits) ends the reading here.
        m_bReadingPaused = false;
        for (;;) {
            m_bTransportDrained = false;
            if (QueueFull()) {
                // The reader is behind: leave the rest in the connection, so
                // the peer waits in flow control instead of filling the memory.
                m_bReadingPaused = true;
                break;
            }
            bool wouldBlock = false;
            const int got = ReceiveBytes(ReceiveSpace(), kReceiveChunk, wouldBlock);
            if (got == 0)
                break; // the peer closed: OnClose follows once everything is read
            if (got < 0) {
                if (!wouldBlock)
                    Close();
                break;
            }
            m_bActivity = true;
            m_nRawEnd += static_cast<std::size_t>(got);
            m_Deadlines.NoteReceived(static_cast<std::size_t>(got));
            if (m_bTransportDrained)
                break; // nothing more waits: the next data is notified anew
        }
        FrameUntilLine();
        // Text without a line end does not wait for the reader: it goes to the
        // pending text (up to its limit, the rest of a longer line is dropped)
        // and reading goes on.
        if (!m_bReadingPaused || !m_Lines.empty() || m_bClosed)
            break;
    }
}

char* ktSocket::ReceiveSpace()
{
    if (m_nRawBegin == m_nRawEnd)
        m_nRawBegin = m_nRawEnd = 0;
    if (!m_Raw)
        m_Raw = std::make_unique_for_overwrite<char[]>(kRawCapacity);
    if (m_nRawEnd + kReceiveChunk > kRawCapacity) {
        // Only a queue with room receives, so the unframed bytes are at most
        // kMaxQueuedBytes: moved to the front, they leave room for a chunk. The
        // buffer is twice what the queue may hold, so they are moved seldom.
        assert(m_nRawEnd - m_nRawBegin <= kMaxQueuedBytes);
        std::memmove(m_Raw.get(), m_Raw.get() + m_nRawBegin, m_nRawEnd - m_nRawBegin);
        m_nRawEnd -= m_nRawBegin;
        m_nRawBegin = 0;
    }
    return m_Raw.get() + m_nRawEnd;
}

void ktSocket::FrameSlice(std::size_t slice)
{
    const char* begin = m_Raw.get() + m_nRawBegin;
    std::size_t size = m_nRawEnd - m_nRawBegin;
    if (size > slice) {
        // A slice ends behind a LF, so lines are seldom split between slices.
        const void* lineFeed = std::memchr(begin + slice, '\n', size - slice);
        if (lineFeed != nullptr)
            size = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - begin) + 1;
    }
    m_nRawBegin += size;
    std::string_view bytes(begin, size);
    if (m_nDroppingBytes > 0)
        bytes = DropLongLine(bytes);
    if (!FrameReceivedLines(m_Pending, bytes, m_Lines)) {
        // A line beyond the limit must not fill the memory: the rest of it
        // is dropped as it arrives (a lone CR inside it ends no line).
        m_nDroppingBytes = m_Pending.size();
        m_bDroppingAfterCR = m_Pending.back() == '\r';
        std::string().swap(m_Pending);
    }
}

std::string_view ktSocket::DropLongLine(std::string_view bytes)
{
    std::size_t end = std::string_view::npos;
    if (m_bDroppingAfterCR && !bytes.empty() && bytes.front() == '\n')
        end = 1;
    else if (const std::size_t pair = bytes.find("\r\n"); pair != std::string_view::npos)
        end = pair + 2;
    if (end == std::string_view::npos) {
        m_nDroppingBytes += bytes.size();
        if (!bytes.empty())
            m_bDroppingAfterCR = bytes.back() == '\r';
        return {};
    }
    m_DroppedLines.push_back(m_nDroppingBytes + end);
    m_Lines.push_back({});
    m_nDroppingBytes = 0;
    return bytes.substr(end);
}

void ktSocket::EndDroppedLineAtClose()
{
    if (m_nDroppingBytes == 0)
        return;
    throw ktLineTooLong(std::exchange(m_nDroppingBytes, 0));
}

void ktSocket::FrameUntilLine(std::size_t slice)
{
    while (m_Lines.empty() && m_nRawBegin < m_nRawEnd)
        FrameSlice(slice);
}

void ktSocket::FrameAll()
{
    while (m_nRawBegin < m_nRawEnd)
        FrameSlice(kFrameSlice);
}

std::size_t ktSocket::QueuedBytes() const
{
    return m_Lines.Bytes() + (m_nRawEnd - m_nRawBegin);
}

bool ktSocket::QueueFull() const
{
    return m_Lines.size() > kMaxQueuedLines || QueuedBytes() > kMaxQueuedBytes;
}

void ktSocket::TakeInWhenRoom()
{
    // Reading resumes once the reader has taken half of what the queue may
    // hold, so each resume reads a good part of it at once.
    if (!m_bReadingPaused || m_Lines.size() > kMaxQueuedLines / 2 || QueuedBytes() > kMaxQueuedBytes / 2)
        return;
    m_bReadingPaused = false;
    if (!m_bClosed)
        OnReceive(0);
}

int ktSocket::ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock)
{
    const int got = Receive(buffer, length);
    wouldBlock = got < 0 && LastError() == EWOULDBLOCK;
    // A stream socket that gives less than asked has handed over all it held.
    m_bTransportDrained = got > 0 && static_cast<std::size_t>(got) < length;
    return got;
}

int ktSocket::SendBytes(const char* data, std::size_t length, bool& wouldBlock)
{
    const int sent = Send(data, length);
    wouldBlock = sent < 0 && LastError() == EWOULDBLOCK;
    return sent;
}

void ktSocket::OnSend(int)
{
    m_bReadyToSend = true;
}

void ktSocket::OnOutOfBandData(int)
{
    if (m_pSink != nullptr)
        m_pSink->WriteLogLine("On OutOfBandData\n");
}

void ktSocket::OnAccept(int) {}

void ktSocket::OnConnect(int error)
{
    m_bClosed = error != 0;
    m_bConnected = error == 0;
}

void ktSocket::OnClose(int)
{
    m_bClosed = true;
    if (m_pParent != nullptr)
        m_pParent->OnChildClosed(this); // may delete this socket: nothing may follow
}

void ktSocket::OnChildClosed(ktSocket*) {}

int ktSocket::SendRaw(const char* data, std::size_t length)
{
    m_bReadyToSend = false;
    // A slow peer takes the text in parts: keep sending while it makes progress.
    ktTimeout timer;
    timer.Start(Seconds(m_nTimeout));
    std::size_t sent = 0;
    while (sent < length) {
        bool wouldBlock = false;
        const int now = SendBytes(data + sent, length - sent, wouldBlock);
        if (now > 0) {
            sent += static_cast<std::size_t>(now);
            m_Deadlines.NoteSent(static_cast<std::size_t>(now));
            timer.Restart();
            continue;
        }
        if (now < 0 && !wouldBlock)
            return -1;
        if (timer.IsExpired())
            Throw(TextId::TimeoutSend);
        WaitForEvents(timer.Remaining());
    }
    return static_cast<int>(sent);
}

void ktSocket::WaitUntilTaken()
{
    std::optional<std::size_t> unsent = UnsentBytes();
    if (!unsent || *unsent == 0)
        return;
    SetDiscardUnsentOnClose(true);
    const platform::Clock& clock = platform::EventLoop::ForThisThread().GetClock();
    std::uint64_t taken = 0;
    ktProgressFloor floor;
    floor.Start(clock.Now(), Seconds(m_nTimeout), taken);
    ktTimeout silence;
    silence.Start(Seconds(m_nTimeout));
    while (!NothingToWaitFor() && !HoldsReceived()) {
        WaitForEvents(std::min(kUnsentCheckMs, silence.Remaining()));
        const std::optional<std::size_t> now = UnsentBytes();
        if (!now)
            return; // the connection ended: nothing more leaves
        if (*now < *unsent) {
            taken += *unsent - *now;
            silence.Restart();
        }
        unsent = now;
        if (*unsent == 0) {
            SetDiscardUnsentOnClose(false);
            return;
        }
        if (silence.IsExpired() || !floor.Holds(clock.Now(), taken))
            Throw(TextId::TimeoutSend);
    }
}

bool ktSocket::HoldsReceived() const
{
    return !m_Lines.empty() || !m_Pending.empty() || m_nRawEnd > m_nRawBegin;
}

void ktSocket::NoteLinesWritten(std::string_view text)
{
    // Several pipelined commands may come in one text: each is traced as its own line.
    std::size_t start = 0;
    do {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        NoteLineWritten(text.substr(start, next - start));
        start = next;
    } while (start < text.size());
}

int ktSocket::WriteLine(const std::string& text)
{
    NoteLinesWritten(text);
    if (m_bClosed)
        ThrowClosed();
    const std::string_view data = text == "\n" ? std::string_view("\r\n") : std::string_view(text);
    return SendRaw(data.data(), data.size());
}

void ktSocket::NoteLineWritten(std::string_view line)
{
    if (TraceOn()) {
        std::size_t commandEnd = 0;
        const std::string_view command = CommandOf(line, commandEnd);
        if (m_bInAuthExchange)
            Trace(">" + std::string(kMask) + std::string(LineEndOf(line)));
        else if (IsOneOf(command, kSecretCommands) && commandEnd < line.size() && line[commandEnd] == ' ')
            Trace(">" + std::string(line.substr(0, commandEnd)) + " " + std::string(kMask) +
                  std::string(LineEndOf(line)));
        else
            Trace(">" + std::string(line));
    }
    if (!m_bInAuthExchange) {
        std::size_t commandEnd = 0;
        m_bInAuthExchange = IsOneOf(CommandOf(line, commandEnd), kAuthCommands);
    }
}

void ktSocket::NoteLineRead(const std::string& line)
{
    if (m_bInAuthExchange && !IsChallenge(line))
        m_bInAuthExchange = false;
    if (TraceOn())
        m_pSink->WriteLogLine("<" + line);
}

void ktSocket::PopLine(std::string& line)
{
    if (m_Lines.empty()) {
        line.clear();
        return;
    }
    m_Lines.TakeFront(line);
    const bool dropped = line.empty();
    std::uint64_t droppedBytes = 0;
    if (dropped) {
        droppedBytes = m_DroppedLines.front();
        m_DroppedLines.erase(m_DroppedLines.begin());
    }
    FrameUntilLine();
    TakeInWhenRoom();
    if (dropped)
        throw ktLineTooLong(droppedBytes);
}

bool ktSocket::TakeLine(std::string& line)
{
    if (m_Lines.empty())
        return false;
    PopLine(line);
    NoteLineRead(line);
    return true;
}

std::size_t ktSocket::TakeWholeLines(std::string& text, std::size_t maxBytes, ktLineFilter& filter)
{
    if (TraceOn() || m_bInAuthExchange || m_bAbort)
        return 0; // each line is traced or looked at on its own
    EndIfDue();
    const std::size_t before = text.size();
    std::size_t room = maxBytes;
    bool more = true;
    while (more && !m_Lines.empty()) {
        const std::string& line = m_Lines.front();
        const auto verdict =
            line.ends_with("\r\n") && line.size() <= room ? filter.Judge(line) : ktLineFilter::Verdict::Leave;
        more = verdict != ktLineFilter::Verdict::Leave;
        if (more) {
            text.append(line, verdict == ktLineFilter::Verdict::DropFirstByte ? 1 : 0);
            room -= line.size();
            m_Lines.pop_front();
        }
    }
    // With nothing framed ahead, the bytes not framed yet start a line
    // (unless they belong to one being dropped).
    if (more && m_Pending.empty() && m_nDroppingBytes == 0)
        m_nRawBegin += TakeUnframedLines(text, room, filter);
    FrameUntilLine(1); // the line that ended the run, for the next reader
    TakeInWhenRoom();
    return text.size() - before;
}

std::size_t ktSocket::TakeUnframedLines(std::string& text, std::size_t maxBytes, ktLineFilter& filter)
{
    if (!m_Raw)
        return 0; // nothing received yet
    const char* const data = m_Raw.get() + m_nRawBegin;
    std::size_t size = std::min(m_nRawEnd - m_nRawBegin, maxBytes);
    // The framing turns a NUL byte into a blank: that line is left to it.
    if (const void* nul = std::memchr(data, '\0', size); nul != nullptr)
        size = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
    std::size_t begin = 0;  // where the next line starts
    std::size_t copied = 0; // where the bytes not appended yet start
    for (std::size_t from = 0; from < size;) {
        const void* found = std::memchr(data + from, '\r', size - from);
        if (found == nullptr)
            break;
        const auto cr = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        // A CR at the end may yet start a pair: that line is left to the framing.
        if (cr + 1 == size)
            break;
        from = cr + 1;
        if (data[cr + 1] != '\n')
            continue; // a lone CR ends no line
        const auto verdict = filter.Judge(std::string_view(data + begin, cr + 2 - begin));
        if (verdict == ktLineFilter::Verdict::Leave)
            break;
        if (verdict == ktLineFilter::Verdict::DropFirstByte) {
            text.append(data + copied, begin - copied);
            copied = begin + 1;
        }
        begin = cr + 2;
        from = begin;
    }
    text.append(data + copied, begin - copied);
    return begin;
}

std::string ktSocket::ReadLine()
{
    std::string line;
    ReadLine(line);
    return line;
}

void ktSocket::ReadLine(std::string& line)
{
    m_bReadCutOff = false;
    m_bActivity = false;
    if (!m_Lines.empty() && m_nTimeout > 0) {
        // A queued line is returned at once: no timer could have run out.
        EndIfDueEveryFewLines();
        PopLine(line);
        NoteLineRead(line);
        return;
    }
    if (m_Lines.empty()) {
        if (m_bClosed && m_Pending.empty())
            ThrowClosed();
        WaitForEvents(NothingToWaitFor() ? 0 : kFirstWaitMs);
    }
    // Text that keeps coming without completing a line is cut off when it
    // falls below the progress floor.
    const platform::Clock& clock = platform::EventLoop::ForThisThread().GetClock();
    ktProgressFloor floor;
    floor.Start(clock.Now(), Seconds(m_nTimeout), m_Deadlines.Received());
    ktTimeout inactivity;
    inactivity.Start(Seconds(m_nTimeout));
    m_bActivity = false;
    bool tooSlow = false;
    while (m_Lines.empty() && !tooSlow && !inactivity.IsExpired()) {
        const platform::Millis untilSpanEnd = std::max<platform::Millis>(floor.SpanEnd() - clock.Now(), 0);
        WaitForEvents(NothingToWaitFor() ? 0 : std::min(untilSpanEnd, inactivity.Remaining()));
        if (m_bAbort) {
            line.clear();
            return;
        }
        if (!m_bClosed)
            OnReceive(0); // takes in data even when its notification has not come yet
        if (m_bClosed && m_Lines.empty()) {
            if (m_bOverflow)
                ThrowClosed();
            EndDroppedLineAtClose();
            line.swap(m_Pending);
            m_Pending.clear();
            return;
        }
        if (m_bActivity && !m_bClosed) {
            m_bActivity = false;
            inactivity.Restart();
        }
        tooSlow = !floor.Holds(clock.Now(), m_Deadlines.Received());
    }
    if (inactivity.IsExpired())
        Throw(TextId::TimeoutMessage);
    // With no line queued, only the progress floor can have ended the wait.
    m_bReadCutOff = m_Lines.empty();
    PopLine(line);
    NoteLineRead(line);
}

std::string ktSocket::ReadReply()
{
    if (m_Lines.empty() && m_bClosed)
        ThrowClosed();
    ktTimeout timer;
    timer.Start(Seconds(m_nTimeout));
    std::string line;
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (;;) {
        // One poll per pass: it returns as the reply arrives, and its receive
        // notification has queued the reply's lines by then.
        while (m_Lines.empty() && !timer.IsExpired()) {
            TakeInWhenRoom();
            if (m_bAbort)
                return {};
            if (m_Lines.empty() && m_bClosed)
                ThrowClosed();
            if (m_Lines.empty()) {
                EndIfDue();
                loop.Pump(CapToDeadline(timer.Remaining()));
                loop.RunIdle();
                EndIfDue();
                if (m_bAbort)
                    return {};
            }
        }
        if (timer.IsExpired())
            Throw(TextId::TimeoutMessage);
        PopLine(line);
        line.erase(0, line.size() - TrimLeadingWhiteSpace(line).size());
        NoteLineRead(line);
        if (line.size() >= 3 || timer.IsExpired())
            return line;
    }
}

std::string ktSocket::ReadAll()
{
    FrameAll();
    std::string all;
    while (!m_Lines.empty()) {
        all += m_Lines.front();
        m_Lines.pop_front();
    }
    m_DroppedLines.clear(); // their stand-ins added nothing
    all += m_Pending;
    m_Pending.clear();
    return all;
}

bool ktSocket::Connect(const std::string& host, unsigned port)
{
    m_Pending.clear();
    m_nRawBegin = m_nRawEnd = 0;
    m_nDroppingBytes = 0;
    m_bClosed = false;
    if (!AsyncSocket::Connect(host, port) && LastError() != EINPROGRESS)
        Throw(TextId::ConnectDenied, LastError());
    ktTimeout timer;
    timer.Start(Seconds(m_nTimeout));
    while (!m_bConnected && !timer.IsExpired()) {
        WaitForEvents(NothingToWaitFor() ? 0 : timer.Remaining());
        if (m_bClosed && !m_bAbort && LastError() == EHOSTUNREACH)
            Throw(TextId::ConnectDenied, EHOSTUNREACH); // the host name could not be resolved
        if (m_bAbort || m_bClosed)
            return false;
    }
    if (!timer.IsExpired())
        return true;
    Throw(TextId::TimeoutConnect, ETIMEDOUT);
}

bool ktSocket::PumpMessages()
{
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    for (int i = 0; i < kMaxMessagesPerPump && !loop.IsQuitting() && loop.Pump(0); ++i) {
    }
    if (loop.IsQuitting())
        return false;
    loop.RunIdle();
    return true;
}

bool ktSocket::NothingToWaitFor() const
{
    return m_bAbort || m_bClosed;
}

void ktSocket::WaitForEvents(platform::Millis maxWait)
{
    EndIfDue();
    platform::EventLoop::ForThisThread().Pump(CapToDeadline(maxWait));
    PumpMessages();
    EndIfDue();
}

platform::Millis ktSocket::CapToDeadline(platform::Millis maxWait) const
{
    const platform::Millis earliest = m_Deadlines.Earliest();
    if (earliest == ktDeadlines::kNever)
        return maxWait;
    const platform::Millis now = platform::EventLoop::ForThisThread().GetClock().Now();
    return std::clamp<platform::Millis>(earliest - now, 0, maxWait);
}

void ktSocket::EndIfDue()
{
    m_nLinesSinceLimitCheck = 0;
    const platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    const bool stopping = loop.IsQuitting();
    if (!stopping && !m_Deadlines.RunOut(loop.GetClock().Now()))
        return;
    // Nothing more may be read or sent on this connection: a peer must not
    // find it in the middle of a command or a message later on.
    Close();
    throw ktConnectionEnded(stopping ? FormatResourceString(TextId::Stopping) : m_Deadlines.ExpiredText());
}

void ktSocket::EndIfDueEveryFewLines()
{
    if (++m_nLinesSinceLimitCheck >= kLinesPerLimitCheck)
        EndIfDue();
}

void ktSocket::Trace(const std::string& text)
{
    if (m_pSink == nullptr)
        return;
    std::string copy = text;
    if (!copy.empty() && copy.back() == '\n')
        copy.pop_back();
    m_pSink->WriteLogLine(copy);
}

bool ktSocket::TraceOn() const
{
    return m_pSink != nullptr && m_pSink->m_bTraceTraffic;
}

void ktSocket::ThrowClosed()
{
    EndDroppedLineAtClose();
    Throw(m_bOverflow ? TextId::LineTooLong : TextId::ConnectionClosed);
}

bool ktSocket::HasLine()
{
    return m_bConnected && !m_Lines.empty();
}

bool ktSocket::IsReadyToSend()
{
    return m_bReadyToSend;
}

void ktSocket::DiscardLine()
{
    try {
        ReadLine();
    } catch (const ktLineTooLong&) {
        // dropped already
    }
}

bool ktSocket::Drain()
{
    while (HasLine()) {
        DiscardLine();
        platform::EventLoop::ForThisThread().Pump(kDrainPauseMs);
    }
    return false;
}

bool ktSocket::IsConnected()
{
    std::string host;
    unsigned port = 0;
    return GetPeerName(host, port);
}

int ktSocket::GetLineCount()
{
    const std::string_view unframed(m_Raw.get() + m_nRawBegin, m_nRawEnd - m_nRawBegin);
    return static_cast<int>(m_Lines.size() + CountReceivedLines(m_Pending, unframed));
}

void ktSocket::Abort()
{
    m_bAbort = true;
}
