// The transfer of a message file as the body of an SMTP DATA command.
//
// The lines go out dot-stuffed with CR LF line ends, gathered into blocks of
// whole lines so that a mail costs a few large writes rather than one write
// per line; the bytes on the wire are the same. Between blocks the thread's
// messages are served; after the last one the caller's wait for the reply
// serves them. A block the peer does not take whole is sent on from where it
// stopped after a short pause, and a block that needs more than kMaxRetries
// pauses ends the transfer (a peer that stops reading, mostly because of a
// size limit). A send that fails ends it at once: the connection is gone and
// no pause brings it back. However slowly the peer takes the body, it must
// have taken each block by the time its bytes so far take at
// ktDeadlines::kFloorBytesPerSecond, plus one time-out of the socket (a limit
// of its m_Deadlines): a peer cannot hold the delivery for longer.
//
// Hostile input: the file holds received mail; its bytes are only framed. A
// bare CR or LF is sent as CR LF and every line that starts with "." is
// stuffed, so no mail line can end the DATA, whichever line end a server takes.

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktLineReader.h"
#include "common/ktSocket.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "platform/eventloop/EventLoop.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// Lines are gathered until a block holds this many bytes.
constexpr std::size_t kSendBlock = 64 * 1024;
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

// The working memory of a transfer: the file reader's buffer and the block
// being gathered, kept from one mail to the next so that a transfer neither
// allocates nor faults in fresh pages.
struct TransferMemory {
    ktLineReader reader;
    std::string block;
    std::string line;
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
        m_pMemory->reader.Close();
        if (m_pMemory->line.capacity() > kKeptMemory || m_pMemory->block.capacity() > kKeptMemory)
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
    BodySender(ktSocket& socket, std::string& block)
        : m_Socket(socket), m_Block(block), m_Start(platform::EventLoop::ForThisThread().GetClock().Now()),
          m_LimitName(FormatString("the mail body (%lld KB/s plus %d s)",
                                   static_cast<long long>(ktDeadlines::kFloorBytesPerSecond / 1024), socket.m_nTimeout))
    {
    }
    ~BodySender() { m_Socket.m_Deadlines.Clear(ktDeadlines::Slot::Transfer); }
    BodySender(const BodySender&) = delete;
    BodySender& operator=(const BodySender&) = delete;

    void Add(std::string_view text)
    {
        m_Block.append(text);
        if (m_Block.size() >= kSendBlock) {
            SendBlock();
            m_Socket.PumpMessages();
        }
    }

    void SendBlock()
    {
        if (m_Block.empty())
            return;
        platform::Clock& clock = platform::EventLoop::ForThisThread().GetClock();
        const auto bytesAfter = m_nSent + static_cast<std::int64_t>(m_Block.size());
        m_Socket.m_Deadlines.Set(ktDeadlines::Slot::Transfer,
                                 m_Start + static_cast<platform::Millis>(m_Socket.m_nTimeout) * 1000 +
                                     bytesAfter * 1000 / ktDeadlines::kFloorBytesPerSecond,
                                 m_LimitName);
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
    const platform::Millis m_Start;
    const std::string m_LimitName;
};

} // namespace

std::int64_t cMessage::SendBody(ktSocket& socket)
{
    const std::lock_guard lock(TheMessageStore().MessageFileLock);
    // A rewrite that died leaves the whole mail in the old file: send that one.
    RestoreLeftoverOldFile(Retries::Once);
    Flush();
    const BorrowedTransferMemory memory;
    ktLineReader& reader = memory->reader;
    if (!reader.Open(FilePath(), ktLineReader::Content::Bytes))
        throw ktException::FromTable(TextId::MessageFileNotOpened, m_FileName.c_str());

    BodySender sender(socket, memory->block);
    std::string& line = memory->line;
    bool more;
    do {
        more = reader.ReadLine(line);
        if (!more && line.empty())
            break; // the end of the file, not a line of the mail
        std::string_view rest = line;
        // The reader took CR LF off; a CR left at the end is part of that line end.
        if (rest.ends_with('\r'))
            rest.remove_suffix(1);
        // Some servers end a line at a bare CR: every CR inside the line goes
        // out as CR LF, so each piece is a line of its own and stuffed.
        for (;;) {
            const std::size_t cr = rest.find('\r');
            const std::string_view piece = rest.substr(0, cr);
            if (piece.starts_with('.'))
                sender.Add(".");
            sender.Add(piece);
            sender.Add(kLineEnd);
            if (cr == std::string_view::npos)
                break;
            rest.remove_prefix(cr + 1);
        }
    } while (more);
    sender.Add(kBodyEnd);
    sender.SendBlock();
    return static_cast<std::int64_t>(reader.BytesRead());
}
