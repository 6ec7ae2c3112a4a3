// Queue records read back: a record either fails with ktException or loads
// into a message that stores and loads again to the same members; the stored
// record cut short fails.

#include "common/ktException.h"
#include "message/cMessage.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/MessageFuzzSetup.h"

#include <tuple>

namespace {

// The members that the record holds.
auto RecordMembers(const cMessage& m)
{
    return std::tie(m.m_nType, m.m_Reserved, m.m_bDistribute, m.m_ForwardAllTo, m.m_MessageId, m.m_Recipients,
                    m.m_Sender, m.m_Subject, m.m_AttachmentNames, m.m_bDelete, m.m_FileName, m.m_EnvelopeSender,
                    m.m_RecipientList, m.m_nRelayAttempts, m.m_RelayError, m.m_bRerouteUnknown, m.m_RerouteUnknownTo,
                    m.m_bArchived, m.m_bSpamChecked, m.m_bVirusChecked, m.m_bOriginalToAdded, m.m_AccountName,
                    m.m_AccountServer, m.m_AccountUser, m.m_FromText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SetUpMessageStoreForFuzzing();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    cMessage loaded;
    std::vector<std::string> fileNames;
    ktArchive loading = ktArchive::ForLoading(bytes);
    try {
        loaded.Serialize(loading, fileNames);
    } catch (const ktException&) {
        return 0;
    }
    FUZZ_CHECK(fileNames.size() == 1 && fileNames.front() == loaded.m_FileName);

    ktArchive storing = ktArchive::ForStoring();
    loaded.Serialize(storing, fileNames);
    cMessage reloaded;
    std::vector<std::string> reloadedNames;
    ktArchive reloading = ktArchive::ForLoading(storing.Bytes());
    reloaded.Serialize(reloading, reloadedNames);
    FUZZ_CHECK(reloading.AtEnd());
    FUZZ_CHECK(RecordMembers(reloaded) == RecordMembers(loaded));

    // A record cut short anywhere is refused, never read with made-up fields.
    const std::size_t cut = size == 0 ? 0 : data[0] % storing.Bytes().size();
    ktArchive shortened = ktArchive::ForLoading(storing.Bytes().substr(0, cut));
    cMessage refused;
    bool threw = false;
    try {
        refused.Serialize(shortened, reloadedNames);
    } catch (const ktException&) {
        threw = true;
    }
    FUZZ_CHECK(threw);
    return 0;
}
