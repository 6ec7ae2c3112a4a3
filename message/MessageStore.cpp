#include "message/MessageStore.h"

namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";

} // namespace

MessageStore::MessageStore() : m_Counter(m_RegistryStore, m_Folder), m_pClock(&platform::SystemClock()) {}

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

std::optional<std::string> ScanFileForViruses(const std::string& path)
{
    VirusScanner* scanner = TheMessageStore().Scanner();
    if (!scanner)
        return std::nullopt;
    try {
        std::string name = scanner->ScanFile(path);
        const std::size_t first = name.find_first_not_of(kBlanks);
        if (first == std::string::npos)
            return "";
        const std::size_t last = name.find_last_not_of(kBlanks);
        return name.substr(first, last - first + 1);
    } catch (...) {
        return std::nullopt;
    }
}
