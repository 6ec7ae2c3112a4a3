#pragma once
// The journal of a state file: "<state file>.journal", the records made since
// the state file was last written that must survive a crash of the process.
//
// A record is written with one write(2) the moment it is made, so a process
// killed right afterwards has lost nothing; Sync makes what was appended
// durable, and the writer chooses how often (a power loss can only cost what
// was appended since the last Sync). The loader of the state file applies the
// journal's records and then clears it; nothing else reads it.
//
// Layout: each record is one archive text (StateFile.h) holding kChecksumMark,
// the CRC-32 of the record's own archive bytes and those bytes. A record
// without the mark was written before the check existed and is read as it is.
//
// Hostile input: a journal may end inside a record (the process died in the
// middle of a write); reading stops there and the incomplete record counts as
// never written (Records::cut tells a reader that wants to know). A record whose CRC-32 does not match is damaged: it
// is left out and counted, so nothing is done on its strength. Its size is limited like every state file's.

#include "platform/files/Files.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class StateJournal {
public:
    // What follows the state file's name in the journal's.
    static constexpr std::string_view kSuffix = ".journal";

    // The journal of the state file `stateFile`.
    explicit StateJournal(const std::string& stateFile);

    // Appends one record; false when it could not be written whole.
    bool Append(std::string_view record);
    // Makes the records appended so far durable; true when there was nothing
    // to do.
    bool Sync();
    // True when records were appended since the last Sync.
    bool Unsynced() const { return m_bUnsynced; }

    struct Records {
        std::vector<std::string> records; // complete and checked, oldest first
        std::size_t damaged = 0;          // records left out: their check failed
        bool cut = false;                 // the journal ends in bytes that make no whole record
    };
    // The records of the journal of `stateFile`; none when there is no journal.
    static Records Read(const std::string& stateFile);
    // Removes the journal of `stateFile`; true when it is gone.
    static bool Clear(const std::string& stateFile);

private:
    std::string m_Name;
    platform::UniqueFd m_File;
    bool m_bUnsynced = false;
};
