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
// Layout: each record is one archive text (StateFile.h) holding the record's
// own archive bytes.
//
// Hostile input: a journal may end inside a record (the process died in the
// middle of a write); reading stops there and the incomplete record counts as
// never written. Its size is limited like every state file's.

#include "platform/files/Files.h"

#include <string>
#include <string_view>
#include <vector>

class StateJournal {
public:
    // The journal of the state file `stateFile`.
    explicit StateJournal(const std::string& stateFile);

    // Appends one record; false when it could not be written whole.
    bool Append(std::string_view record);
    // Makes the records appended so far durable; true when there was nothing
    // to do.
    bool Sync();
    // True when records were appended since the last Sync.
    bool Unsynced() const { return m_bUnsynced; }

    // The complete records of the journal of `stateFile`, oldest first; none
    // when there is no journal.
    static std::vector<std::string> Read(const std::string& stateFile);
    // Removes the journal of `stateFile`; true when it is gone.
    static bool Clear(const std::string& stateFile);

private:
    std::string m_Name;
    platform::UniqueFd m_File;
    bool m_bUnsynced = false;
};
