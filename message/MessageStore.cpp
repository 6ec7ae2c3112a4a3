/*
 * Makes the process's one message store at first use, rooted in the program folder, and draws each
 * new message file stem from its counter.
 */
#include "message/MessageStore.h"

#include "platform/paths/Paths.h"

MessageStore::MessageStore()
    : m_Folder(platform::ProgramDir() + "/"), m_Counter(m_RegistryStore, m_Folder), m_pClock(&platform::SystemClock())
{
}

MessageStore& TheMessageStore()
{
    static MessageStore store;
    return store;
}

std::string NewMessageFileStem()
{
    MessageStore& store = TheMessageStore();
    const std::lock_guard lock(store.MessageCounterLock);
    return store.Counter().NextStem();
}
