#pragma once
// The process-wide state of the message store, in one named object:
//
// - MessageFileLock: held by every operation that reads or rewrites a message
//   file from its start to its end (feeding, rewrites, searches, transfer);
// - MessageCounterLock: held around each step of the daily name counter;
// - the name counter and the store it keeps its values in;
// - the clock of the store's waits (file retries, the pause after a flush).
//
// Both locks may be entered again by the thread that holds them, because the
// rewrites feed the message again while holding MessageFileLock.
// The counter starts on the registry of the machine folder.

#include "message/MessageCounter.h"
#include "message/RegistryMessageCounterStore.h"
#include "platform/eventloop/Clock.h"

#include <mutex>
#include <string>
#include <string_view>

class MessageStore {
public:
    MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    std::recursive_mutex MessageFileLock;
    std::recursive_mutex MessageCounterLock;

    // Use only while holding MessageCounterLock.
    MessageCounter& Counter() { return m_Counter; }

    platform::Clock& Clock() { return *m_pClock; }
    void SetClock(platform::Clock& clock) { m_pClock = &clock; }

    // The program folder, ending in "/": the folder of the message files and
    // of the process's other files (the settings read it as ProgramFolder()).
    // It belongs to the installation, so it is held here once and no settings
    // value carries it. It starts as platform::ProgramDir(); the service sets
    // it again at start-up and in set-up mode
    // (CZelmorSrvApp::PrepareProgramFolder), tests set their own. Not locked:
    // it is set before any worker thread runs and before any message is made.
    // The files keep their bare names in the queue file and the logs; PathOf
    // gives the path to open. The name counter reads the folder here too.
    void SetFolder(const std::string& folder) { m_Folder = folder; }
    const std::string& Folder() const { return m_Folder; }
    std::string PathOf(std::string_view name) const { return m_Folder + std::string(name); }

private:
    std::string m_Folder;
    RegistryMessageCounterStore m_RegistryStore;
    MessageCounter m_Counter;
    platform::Clock* m_pClock;
};

// The one message store of the process. Made at the first call, which throws
// std::runtime_error when the program folder is not known (every program
// checks it at its start: platform::FindProgramDir).
MessageStore& TheMessageStore();

// The next message file stem "YYYYMMDDnnnnnnnn" of the stored day, for files
// the mail cycle builds itself. Takes MessageCounterLock.
std::string NewMessageFileStem();
