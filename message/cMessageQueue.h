#pragma once
// The mail cycle's queue of messages waiting for delivery, kept on disk so
// that a cycle of thousands of mails costs a few dozen bytes of memory per
// mail: each message's queue record (cMessage::Serialize, exactly as the queue
// file holds it) and its working state (cMessage::SerializeWorkingState) live
// in an unnamed spill file in the folder of the message files; in memory an
// entry keeps only its place in that file and the delivery marks that a walk
// over the queue reads.
//
// A step that works on a message loads it (Load: one read), changes it and
// writes it back (Store: one write, appended to the spill; the entry's place
// moves there). A loaded message is a copy: a change reaches the queue only
// through Store. Each push and store gives the entry a new version
// (VersionOf), never given before in the queue's life: a copy loaded when an
// entry had the version it still has is what Load would give now. push_back flushes the message's buffered lines and
// stores it; the caller keeps its object. The spill is emptied whenever the queue is, and goes with the queue (a crash
// leaves nothing behind: the queue file "Messages.tmp" is what carries the queue over).
//
// A spill that the disk has no room for (ENOSPC, EDQUOT) moves into memory
// until the queue is emptied: delivery, which frees the disk, goes on.
//
// Failures: push_back and Store throw ktException when the message cannot be
// flushed or the spill cannot be created or written; the queue is then as it
// was. Load and WriteRecords throw ktException when the spill cannot be read
// or what it gives back is not a whole record.
//
// Threads: the service thread only.
//
// Hostile input: none from outside; the spill is the service's own file, but
// what it gives back is checked field by field by the archive before use.

#include "common/ktArchive.h"
#include "platform/files/Files.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class cMessage;

class cMessageQueue {
public:
    // The marks of a queued message that delivery reads without loading it.
    struct Marks {
        std::int32_t m_nType = 0;
        bool m_bInTransfer = false;
        bool m_bDeliveryDone = false;
        bool m_bDelete = false;
    };

    cMessageQueue() = default;
    cMessageQueue(const cMessageQueue&) = delete;
    cMessageQueue& operator=(const cMessageQueue&) = delete;

    std::size_t size() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }

    // Flushes `message` and appends it to the queue. Throws ktException.
    void push_back(cMessage& message);
    // The message at `index` (below size()), as it was pushed or last stored.
    // Throws ktException.
    std::unique_ptr<cMessage> Load(std::size_t index) const;
    // Flushes `message` and makes it the message at `index`. Throws ktException.
    void Store(std::size_t index, cMessage& message);
    const Marks& MarksOf(std::size_t index) const { return m_Entries.at(index).marks; }
    // The version of the message at `index`; it changes with each Store.
    std::uint64_t VersionOf(std::size_t index) const { return m_Entries.at(index).version; }

    // Takes the message at `index` off the queue (its file stays); the later
    // ones keep their order. The first goes without moving the others.
    void erase(std::size_t index);
    // Puts the messages in the order given: `order` names each index once,
    // the message that is to come first first.
    void Reorder(const std::vector<std::size_t>& order);
    // Empties the queue (the message files stay).
    void clear();

    // Appends every message's queue record to `archive`, in queue order, as
    // the bytes pushed or stored. Throws ktException.
    void WriteRecords(ktArchive& archive) const;

private:
    struct Entry {
        std::uint64_t offset = 0;
        std::uint32_t recordBytes = 0; // the queue record
        std::uint32_t stateBytes = 0;  // the working state that follows it
        Marks marks;
        std::uint64_t version = 0;
    };

    // The entry of `message`, appended to the spill. Throws ktException.
    Entry Append(cMessage& message);
    // Reads an entry's bytes (record and state). Throws ktException.
    void ReadEntry(const Entry& entry, std::string& bytes) const;
    // Writes `bytes` at the spill's end, moving the spill into memory first
    // when the disk is full.
    platform::FileStatus WriteSpill(std::string_view bytes);
    void EmptySpill();

    // Grows in blocks that stay where they are, and loses its first entry
    // without moving the others: delivery takes the queue from the front.
    std::deque<Entry> m_Entries;
    platform::UniqueFd m_Spill;
    // Where the next entry goes: the bytes before are in use or given up.
    std::uint64_t m_nSpillEnd = 0;
    bool m_bSpillInMemory = false;
    // The version the next push or store gives (places in the spill come
    // again once it was emptied; versions do not).
    std::uint64_t m_nNextVersion = 0;
};
