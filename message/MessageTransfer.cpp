// The transfer of a message file as the body of an SMTP DATA command.
//
// The lines go out dot-stuffed with CR LF line ends, gathered into blocks of
// whole lines so that a mail costs a few large writes rather than one write
// per line; the bytes on the wire are the same. The file is read in large
// blocks, and a run of lines that need no change (the usual mail: CR LF line
// ends, no line starting with ".") is copied as one piece: the framing looks
// at the bytes in pairs, sixteen pairs at a time where the processor has the
// instructions for it, for the few lines that need a change, rather than
// searching every line end and copying every line. Between
// blocks the thread's messages are served; after the last one the caller's
// wait for the reply serves them. A block the peer does not take whole is sent
// on from where it stopped after a short pause, and a block that needs more
// than kMaxRetries pauses ends the transfer (a peer that stops reading, mostly
// because of a size limit). A send that fails ends it at once: the connection is gone and
// no pause brings it back. No rate is asked of the peer, as a slow link (a
// dial-up line) takes a large mail slowly: a send waits until the socket can
// take more, the peer must take some bytes within each time-out of the socket
// (ktSocket::SendRaw), and a peer that keeps taking a drip just often enough
// meets the progress floor (ktProgressFloor, a limit of the socket's
// m_Deadlines over the bytes it took), so it cannot hold the delivery for
// long either. A trailer
// given (the next commands of a pipelining client) goes out in the same write
// as the final ".".
//
// Hostile input: the file holds received mail; its bytes are only framed. A
// bare CR or LF is sent as CR LF and every line that starts with "." is
// stuffed, so no mail line can end the DATA, whichever line end a server takes.

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Lines are gathered until a block holds this many bytes.
constexpr std::size_t kSendBlock = 64 * 1024;
// The file is read this many bytes at a time (more while a line is longer).
constexpr std::size_t kReadBlock = 64 * 1024;
// Transfer memory beyond this is given back after the mail (a mail with a
// very long line does not keep its memory).
constexpr std::size_t kKeptMemory = 4 * kSendBlock;
// Pauses allowed for one block, and their length.
constexpr int kMaxRetries = 100;
constexpr platform::Millis kRetryPause = 100;
constexpr std::string_view kLineEnd = "\r\n";
// The end of the DATA; every line before it has its CR LF, so the mail arrives
// as stored, without an empty line added.
constexpr std::string_view kBodyEnd = ".\r\n";

// The working memory of a transfer: the bytes read from the file and the
// block being gathered, kept from one mail to the next so that a transfer
// neither allocates nor faults in fresh pages.
struct TransferMemory {
    std::string read;
    std::string block;
    bool inUse = false;
};

// Lends the thread's transfer memory, or a fresh one to a transfer that runs
// while another is under way (a handler served during a wait may send too).
class BorrowedTransferMemory {
public:
    BorrowedTransferMemory()
    {
        thread_local TransferMemory kept;
        if (!kept.inUse)
            m_pMemory = &kept;
        else {
            m_Own = std::make_unique<TransferMemory>();
            m_pMemory = m_Own.get();
        }
        m_pMemory->inUse = true;
        m_pMemory->block.clear();
    }
    ~BorrowedTransferMemory()
    {
        if (m_pMemory->read.capacity() > kKeptMemory || m_pMemory->block.capacity() > kKeptMemory)
            *m_pMemory = TransferMemory{};
        m_pMemory->inUse = false;
    }
    BorrowedTransferMemory(const BorrowedTransferMemory&) = delete;
    BorrowedTransferMemory& operator=(const BorrowedTransferMemory&) = delete;
    TransferMemory* operator->() const { return m_pMemory; }

private:
    std::unique_ptr<TransferMemory> m_Own;
    TransferMemory* m_pMemory = nullptr;
};

// Sends blocks of the body and counts the bytes that went out.
class BodySender {
public:
    BodySender(ktSocket& socket, std::string& block) : m_Socket(socket), m_Block(block)
    {
        m_Socket.m_Deadlines.SetProgressFloor(
            ktDeadlines::Slot::Transfer, platform::EventLoop::ForThisThread().GetClock().Now(),
            static_cast<platform::Millis>(socket.m_nTimeout) * 1000, "the mail body", ktDeadlines::Flow::Sent);
    }
    ~BodySender() { m_Socket.m_Deadlines.Clear(ktDeadlines::Slot::Transfer); }
    BodySender(const BodySender&) = delete;
    BodySender& operator=(const BodySender&) = delete;

    void Add(std::string_view text)
    {
        // A block goes once it holds kSendBlock bytes, at the end of the
        // line that reaches it: a long run of lines makes several blocks.
        while (m_Block.size() + text.size() >= kSendBlock) {
            const std::size_t lf = text.find('\n', kSendBlock - m_Block.size() - 1);
            const std::size_t cut = lf == std::string_view::npos ? text.size() : lf + 1;
            m_Block.append(text.substr(0, cut));
            text.remove_prefix(cut);
            SendBlock();
            m_Socket.PumpMessages();
        }
        m_Block.append(text);
    }

    // Adds `text` to the block whatever its size, so that it leaves in the
    // same write as the bytes before it.
    void Join(std::string_view text) { m_Block.append(text); }

    void SendBlock()
    {
        if (m_Block.empty())
            return;
        platform::Clock& clock = platform::EventLoop::ForThisThread().GetClock();
        std::size_t done = 0;
        for (int retries = 0;;) {
            const int sent = m_Socket.SendRaw(m_Block.data() + done, m_Block.size() - done);
            if (sent < 0)
                ThrowAborted();
            done += static_cast<std::size_t>(sent);
            m_nSent += sent;
            if (done >= m_Block.size())
                break;
            if (++retries > kMaxRetries)
                ThrowAborted();
            m_Socket.PumpMessages();
            clock.Sleep(kRetryPause);
        }
        m_Block.clear();
    }

private:
    [[noreturn]] void ThrowAborted() const
    {
        throw ktException(
            FormatResourceString(TextId::TransferAborted, static_cast<int>(std::min<std::int64_t>(m_nSent, INT_MAX))));
    }

    ktSocket& m_Socket;
    std::string& m_Block;
    std::int64_t m_nSent = 0;
};

#if defined(__SSE2__)
// Pairs of bytes the framing checks at once.
constexpr std::size_t kPairsAtOnce = sizeof(__m128i);

__m128i LoadBytes(const char* bytes)
{
    __m128i loaded;
    std::memcpy(&loaded, bytes, sizeof loaded);
    return loaded;
}
#endif

// Frames the bytes of a message file as the text of a DATA: each line end
// goes out as CR LF, and a line that starts with "." gets one more.
class DataFramer {
public:
    explicit DataFramer(BodySender& sender) : m_Sender(sender) {}

    // Frames the whole lines of `text` (those that end with LF) and returns
    // the bytes it took; the rest waits for more of the file.
    std::size_t TakeLines(std::string_view text)
    {
        // The whole lines: up to the last LF (none: npos + 1 is 0).
        text = text.substr(0, text.rfind('\n') + 1);
        // The lines from `run` on go out as they stand, in one piece, up to
        // the line that holds the first byte that cannot.
        std::size_t run = 0;
        for (std::size_t at; (at = FirstIrregular(text, run)) < text.size();) {
            const std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
            const std::size_t lf = text.find('\n', at);
            m_Sender.Add(text.substr(run, start - run));
            Frame(text.substr(start, lf - start), /*endedByLf=*/true);
            run = lf + 1;
        }
        m_Sender.Add(text.substr(run));
        return text.size();
    }

    // Frames the file's last line, which has no LF.
    void TakeLastLine(std::string_view line) { Frame(line, /*endedByLf=*/false); }

private:
    // A line goes out as it stands when it ends with CR LF, holds no other CR
    // and does not start with ".". In whole lines (`text` ends with an LF) the
    // lines from `from` on that do not are those that hold a pair of bytes,
    // or start with a byte, that such lines never show: a CR before anything
    // but an LF, an LF after anything but a CR (a line with another end, an
    // empty line), an LF before "." (the start of a line that needs a dot
    // more), or a text that starts with "." or LF. Returns the position of
    // the second byte of the first such pair (a byte of that line), or of the
    // starting byte; text.size() when every line goes as it stands.
    static std::size_t FirstIrregular(std::string_view text, std::size_t from)
    {
        if (from == 0 && (text.starts_with('.') || text.starts_with('\n')))
            return 0;
        const char* const bytes = text.data();
        // The pairs (p, p + 1) from the one whose second byte starts the
        // line at `from`.
        std::size_t p = from == 0 ? 0 : from - 1;
#if defined(__SSE2__)
        // Sixteen pairs at a time.
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i dot = _mm_set1_epi8('.');
        for (; p + kPairsAtOnce + 1 <= text.size(); p += kPairsAtOnce) {
            const __m128i first = LoadBytes(bytes + p);
            const __m128i second = LoadBytes(bytes + p + 1);
            const __m128i irregular =
                _mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi8(first, cr), _mm_cmpeq_epi8(second, lf)),
                             _mm_and_si128(_mm_cmpeq_epi8(first, lf), _mm_cmpeq_epi8(second, dot)));
            if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(irregular)); found != 0)
                return p + 1 + static_cast<std::size_t>(std::countr_zero(found));
        }
#endif
        for (; p + 1 < text.size(); ++p) {
            if ((bytes[p] == '\r') != (bytes[p + 1] == '\n') || (bytes[p] == '\n' && bytes[p + 1] == '.'))
                return p + 1;
        }
        return text.size();
    }

    void Frame(std::string_view rest, bool endedByLf)
    {
        // The CR of a CR LF line end, and a CR right before that, belong to
        // the line end.
        if (endedByLf && rest.ends_with('\r'))
            rest.remove_suffix(1);
        if (rest.ends_with('\r'))
            rest.remove_suffix(1);
        // A receiver may end a line at a bare CR: every CR inside the line
        // goes out as CR LF, so each piece is a line of its own and stuffed.
        for (;;) {
            const std::size_t cr = rest.find('\r');
            const std::string_view piece = rest.substr(0, cr);
            if (piece.starts_with('.'))
                m_Sender.Add(".");
            m_Sender.Add(piece);
            m_Sender.Add(kLineEnd);
            if (cr == std::string_view::npos)
                break;
            rest.remove_prefix(cr + 1);
        }
    }

    BodySender& m_Sender;
};

} // namespace

std::int64_t cMessage::SendBody(ktSocket& socket, std::string_view trailer)
{
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    // A rewrite that died leaves the whole mail in the old file: send that one.
    RestoreLeftoverOldFile(Retries::Once);
    Flush();
    const BorrowedTransferMemory memory;
    const platform::UniqueFd file(::open(FilePath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        throw ktException::FromTable(TextId::MessageFileNotOpened, m_FileName.c_str());

    BodySender sender(socket, memory->block);
    DataFramer framer(sender);
    std::string& bytes = memory->read;
    // The start of `bytes` holds a line not yet framed, `held` bytes long.
    std::size_t held = 0;
    std::int64_t fileSize = 0;
    for (;;) {
        if (bytes.size() < held + kReadBlock)
            bytes.resize(held + kReadBlock);
        const ssize_t got = ::read(file.Get(), bytes.data() + held, bytes.size() - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            throw ktException(
                FormatString("Error reading %s: %s", FilePath().c_str(), platform::ErrnoText(error).c_str()), error);
        }
        if (got == 0)
            break;
        fileSize += got;
        const std::string_view fresh(bytes.data() + held, static_cast<std::size_t>(got));
        held += fresh.size();
        if (fresh.find('\n') == std::string_view::npos)
            continue; // still inside one line: it is framed once it ends
        const std::size_t taken = framer.TakeLines(std::string_view(bytes.data(), held));
        held -= taken;
        std::memmove(bytes.data(), bytes.data() + taken, held);
    }
    if (held > 0)
        framer.TakeLastLine(std::string_view(bytes.data(), held));
    sender.Add(kBodyEnd);
    sender.Join(trailer);
    sender.SendBlock();
    return fileSize;
}
