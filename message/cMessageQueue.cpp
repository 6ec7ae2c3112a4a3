/*
 * Keeps the queue's messages out of memory by appending each one to a spill file and keeping only
 * its place, sizes, marks and version in memory. Append is the one writer. push_back adds the
 * entry it returns, and Store puts it in place of the old entry, whose bytes stay unused until the
 * spill is emptied. Load and WriteRecords read back by offset. erase, Reorder and clear change
 * only the entry list, and the spill is reset once no entry is left.
 */
#include "message/cMessageQueue.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace {

// The spill holds addresses and subjects of the company's mail.
constexpr unsigned kSpillMode = 0600;
// The queue file's write reads the spill in blocks of at least this size, so
// the records of many messages come with one read.
constexpr std::size_t kReadBlock = 64 * 1024;

[[noreturn]] void ThrowSpillError(const char* step, const platform::FileStatus& failure)
{
    throw ktException(FormatString("Message queue spill file could not be %s: %s", step, failure.text.c_str()),
                      failure.error);
}

// A read of the spill file that cannot be made: there is none, or the
// record would lie past its end (as when the file ends first).
platform::FileStatus SpillMissing()
{
    return platform::FailedStep(platform::FileStep::Read, EIO);
}

// Copied into each entry, so that MarksOf answers without reading the spill.
cMessageQueue::Marks MarksOfMessage(const cMessage& message)
{
    return {message.m_nType, message.m_bInTransfer, message.m_bDeliveryDone, message.m_bDelete};
}

} // namespace

void cMessageQueue::push_back(cMessage& message)
{
    const Entry entry = Append(message);
    m_Entries.push_back(entry);
}

void cMessageQueue::Store(std::size_t index, cMessage& message)
{
    Entry& place = m_Entries.at(index);
    // The entry changes only after Append returns, so a throw leaves it pointing at its old bytes.
    place = Append(message);
}

cMessageQueue::Entry cMessageQueue::Append(cMessage& message)
{
    message.Flush();
    if (!m_Spill.Valid()) {
        auto spill = platform::OpenUnnamedFile(TheMessageStore().PathOf("."), kSpillMode);
        if (!spill)
            ThrowSpillError("created in the folder of the message files", spill.error());
        m_Spill = std::move(*spill);
        // A new spill starts empty, so the next record goes at offset 0.
        m_nSpillEnd = 0;
    }
    ktArchive archive = ktArchive::ForStoring();
    std::vector<std::string> names;
    message.Serialize(archive, names);
    // Taken before the working state joins the same archive, which marks the split: a 200-byte
    // record with 50 bytes of state gives recordBytes 200 and stateBytes 50, and moves the end by
    // 250.
    const std::size_t recordBytes = archive.Bytes().size();
    message.SerializeWorkingState(archive);
    const std::string& bytes = archive.Bytes();
    // Both parts are stored as 32-bit sizes, and bounding the total bounds each of them.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw ktException("Message queue record too large");
    if (const platform::FileStatus written = WriteSpill(bytes); !written)
        ThrowSpillError("written", written);
    Entry entry{m_nSpillEnd, static_cast<std::uint32_t>(recordBytes),
                static_cast<std::uint32_t>(bytes.size() - recordBytes), MarksOfMessage(message), m_nNextVersion++};
    // The end moves only after a successful write, so a failed one leaves the next append at the
    // same place.
    m_nSpillEnd += bytes.size();
    return entry;
}

platform::FileStatus cMessageQueue::WriteSpill(std::string_view bytes)
{
    platform::FileStatus written = platform::WriteAllAt(m_Spill.Get(), bytes, m_nSpillEnd);
    // Success, any other error, or a spill already in memory is returned as it is.
    if (written || (written.error != ENOSPC && written.error != EDQUOT) || m_bSpillInMemory)
        return written;
    // A full disk must not stop delivery, which frees it: the spill goes on in memory.
    platform::UniqueFd memory(::memfd_create("message-queue-spill", MFD_CLOEXEC));
    if (!memory.Valid())
        return written;
    std::string block;
    // The copy keeps every byte at the offset it had, so the entries' offsets stay valid. A spill
    // ending at 150 KiB is copied in reads of 64, 64 and 22 KiB.
    for (std::uint64_t at = 0; at < m_nSpillEnd; at += block.size()) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(m_nSpillEnd - at, kReadBlock));
        if (platform::FileStatus read = platform::ReadExactlyAt(m_Spill.Get(), at, size, block); !read)
            return read;
        if (platform::FileStatus copied = platform::WriteAllAt(memory.Get(), block, at); !copied)
            return copied;
    }
    // The disk spill is replaced only after a full copy; a failed read or write keeps it.
    m_Spill = std::move(memory);
    m_bSpillInMemory = true;
    return platform::WriteAllAt(m_Spill.Get(), bytes, m_nSpillEnd);
}

void cMessageQueue::ReadEntry(const Entry& entry, std::string& bytes) const
{
    // Record and state come in one read; the sum is taken in size_t, so two 32-bit sizes cannot
    // overflow.
    const platform::FileStatus read =
        m_Spill.Valid() ? platform::ReadExactlyAt(m_Spill.Get(), entry.offset,
                                                  std::size_t{entry.recordBytes} + entry.stateBytes, bytes)
                        : SpillMissing();
    if (!read)
        ThrowSpillError("read", read);
}

std::unique_ptr<cMessage> cMessageQueue::Load(std::size_t index) const
{
    const Entry& entry = m_Entries.at(index);
    std::string bytes;
    ReadEntry(entry, bytes);
    auto message = std::make_unique<cMessage>(cMessage::NoFileName{});
    ktArchive record = ktArchive::ForLoading(bytes.substr(0, entry.recordBytes));
    ktArchive state = ktArchive::ForLoading(bytes.substr(entry.recordBytes));
    std::vector<std::string> names;
    message->Serialize(record, names);
    message->SerializeWorkingState(state);
    // Each archive must use exactly its own bytes; anything left over means the sizes and the
    // bytes disagree.
    if (!record.AtEnd() || !state.AtEnd())
        throw ktException("Message queue spill file holds a damaged record");
    return message;
}

void cMessageQueue::erase(std::size_t index)
{
    // An index past the end is ignored here, where Load and Store throw.
    if (index >= m_Entries.size())
        return;
    m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(index));
    // The spill shrinks only when the last entry goes; the bytes of earlier erased or stored-over
    // entries stay until then.
    if (m_Entries.empty())
        EmptySpill();
}

void cMessageQueue::Reorder(const std::vector<std::size_t>& order)
{
    std::deque<Entry> reordered;
    // at() throws before m_Entries is replaced, so an index out of range leaves the order as it
    // was.
    for (const std::size_t index : order)
        reordered.push_back(m_Entries.at(index));
    m_Entries = std::move(reordered);
}

void cMessageQueue::clear()
{
    m_Entries.clear();
    EmptySpill();
}

void cMessageQueue::EmptySpill()
{
    // A failed truncation only leaves disk space in use: the next entries
    // are written over the old ones. A spill in memory goes: the next one
    // tries the disk again.
    if (m_bSpillInMemory)
        m_Spill.Reset();
    else if (m_Spill.Valid())
        (void)::ftruncate(m_Spill.Get(), 0);
    m_bSpillInMemory = false;
    m_nSpillEnd = 0;
}

void cMessageQueue::WriteRecords(ktArchive& archive) const
{
    // The spill bytes from `blockStart` on, read last.
    std::string block;
    std::uint64_t blockStart = 0;
    for (const Entry& entry : m_Entries) {
        const std::uint64_t end = entry.offset + entry.recordBytes;
        // Entries in rising offset order mostly fall in the block already read; one that starts
        // before it or ends past it starts a new block.
        if (entry.offset < blockStart || end > blockStart + block.size()) {
            blockStart = entry.offset;
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(m_nSpillEnd - blockStart, kReadBlock));
            const platform::FileStatus read =
                m_Spill.Valid() && end <= m_nSpillEnd
                    ? platform::ReadExactlyAt(m_Spill.Get(), blockStart, std::max<std::size_t>(size, entry.recordBytes),
                                              block)
                    : SpillMissing();
            if (!read)
                ThrowSpillError("read", read);
        }
        // Only the queue record is written; the working state after it stays in the spill.
        archive.WriteRaw(std::string_view(block).substr(entry.offset - blockStart, entry.recordBytes));
    }
}
