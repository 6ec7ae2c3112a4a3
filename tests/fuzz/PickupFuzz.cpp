// Mail files that other programs drop into the "pickup" folder, taken in by
// the queue loader: the input holds the bytes of two files, "a.eml" and
// "b.msg", separated by kSectionEnd (FuzzSupport.h; an empty section: no
// such file).
//
// No mail is lost: a pickup file goes only once the queue file on disk lists
// a mail from the pickup folder for it, unless it held no mail (fewer than
// ten bytes besides its line ends). The queue, loaded again from its file,
// holds what the first load queued, and the folder is not read twice.

#include "message/cMessage.h"
#include "tests/fuzz/CycleFuzzSetup.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace {

constexpr std::array<const char*, 2> kPickupFiles = {"a.eml", "b.msg"};
// The account name of picked-up mail in the queue.
constexpr std::string_view kPickupAccount = "Pickup-Folder";
// A file with fewer bytes than this besides its line ends holds no mail.
constexpr std::size_t kLeastMailBytes = 10;

void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

std::size_t BytesBesidesLineEnds(std::string_view bytes)
{
    return bytes.size() - static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r')) -
           static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// How many queued messages came from the pickup folder.
std::size_t PickedUp(const cMessageQueue& queue)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < queue.size(); ++i)
        count += queue.Load(i)->m_AccountName == kPickupAccount ? 1 : 0;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = FreshProgramFolder();
    const std::string pickup = folder + "pickup/";
    std::filesystem::create_directory(pickup);

    const std::vector<std::string_view> sections =
        SplitSections(std::string_view(reinterpret_cast<const char*>(data), size));
    std::size_t present = 0;
    std::size_t holdingMail = 0;
    for (std::size_t i = 0; i < std::min(sections.size(), kPickupFiles.size()); ++i) {
        if (sections[i].empty())
            continue;
        WriteFile(pickup + kPickupFiles[i], sections[i]);
        ++present;
        holdingMail += BytesBesidesLineEnds(sections[i]) >= kLeastMailBytes ? 1 : 0;
    }

    std::size_t queued = 0;
    {
        FuzzCycle cycle;
        SetUpFuzzCycle(cycle);
        cycle.LoadMessageQueue();
        queued = PickedUp(cycle.m_Queue);
        FUZZ_CHECK(queued <= present);
    }
    std::size_t left = 0;
    for (const char* name : kPickupFiles)
        left += std::filesystem::exists(pickup + name) ? 1 : 0;

    // The queue file alone: the second load finds the folder emptied.
    FuzzCycle again;
    SetUpFuzzCycle(again);
    again.LoadMessageQueue();
    const std::size_t reloaded = PickedUp(again.m_Queue);
    FUZZ_CHECK(left == 0 ? reloaded == queued : reloaded >= queued);
    FUZZ_CHECK(queued + left >= holdingMail);
    return 0;
}
