// The state files as the service finds them at the start of a cycle, damaged
// in any way: the queue file and its journal, the downloaded-UID records and
// their backup, the sent records and their journal, the address cache, the
// key journal of the fetched mail. The
// input holds their bytes, one section per file in that order, separated by
// kSectionEnd (FuzzSupport.h; an empty section: no such file). Beside them lie two message
// files with mails of their own.
//
// After the loaders ran, no mail is lost: each mail is still queued under its
// own file, or was imported under a new name with its bytes unchanged; only a
// file that a readable journal record names as finished may be gone (delivery
// finished it). No message file is left that the queue does not hold, and
// the queue, saved and loaded again, holds the same files.

#include "ZelmorSrv/cycle/StateJournal.h"
#include "common/ktArchive.h"
#include "common/ktException.h"
#include "message/cMessage.h"
#include "tests/fuzz/CycleFuzzSetup.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// In the order of the input's sections.
constexpr std::array<const char*, 8> kStateFiles = {"Messages.tmp", "Messages.tmp.journal", "msguids.tmp",
                                                    "msguids2.bak", "msgids.tmp",           "msgids.tmp.journal",
                                                    "ipcache.tmp",  "msgkeys.tmp.journal"};

// The message files that lie beside them, and their mails.
constexpr std::array<const char*, 2> kMessageFiles = {"2023111400000001.msg", "2023111400000002.msg"};
constexpr std::array<const char*, 2> kMails = {
    "From: a@outside.example\r\nTo: b@corp.example\r\nSubject: one\r\nMessage-ID: <1@outside.example>\r\n\r\nfirst\r\n",
    "From: c@outside.example\r\nTo: d@corp.example\r\nSubject: two\r\n\r\nsecond\r\n"};

void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

// The bytes of a regular file; "" for anything else (a damaged record may name
// a folder).
std::string ReadFile(const std::string& path)
{
    if (!std::filesystem::is_regular_file(path))
        return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file names that the readable records of the queue journal name.
std::set<std::string> FinishedByJournal(const std::string& folder)
{
    std::set<std::string> finished;
    for (const std::string& record : StateJournal::Read(folder + kStateFiles[0]).records) {
        try {
            ktArchive archive = ktArchive::ForLoading(record);
            finished.insert(archive.ReadText());
        } catch (const ktException&) {
            // names no file
        }
    }
    return finished;
}

// The file names of the queued messages, sorted.
std::vector<std::string> QueuedFiles(const cMessageQueue& queue)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < queue.size(); ++i)
        names.push_back(queue.Load(i)->GetFileName());
    std::sort(names.begin(), names.end());
    return names;
}

// Loads every state file as the start of a cycle does.
void LoadAll(FuzzCycle& cycle)
{
    cycle.LoadMessageQueue();
    cycle.LoadDownloadedUids();
    cycle.LoadSentIds();
    cycle.LoadIpCache();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = FreshProgramFolder();
    // New names start at the first number again, so every input runs alike.
    static MemoryMessageCounterStore counter;
    counter.m_Values = {};
    TheMessageStore().Counter().SetStore(counter);

    const std::vector<std::string_view> sections =
        SplitSections(std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::size_t i = 0; i < std::min(sections.size(), kStateFiles.size()); ++i)
        if (!sections[i].empty())
            WriteFile(folder + kStateFiles[i], sections[i]);
    for (std::size_t i = 0; i < kMessageFiles.size(); ++i)
        WriteFile(folder + kMessageFiles[i], kMails[i]);
    const std::set<std::string> finished = FinishedByJournal(folder);

    std::vector<std::string> queued;
    {
        FuzzCycle cycle;
        SetUpFuzzCycle(cycle);
        LoadAll(cycle);
        queued = QueuedFiles(cycle.m_Queue);
        for (std::size_t i = 0; i < kMessageFiles.size(); ++i) {
            if (finished.contains(kMessageFiles[i]))
                continue;
            const bool kept = std::any_of(queued.begin(), queued.end(), [&](const std::string& name) {
                return name == kMessageFiles[i] || ReadFile(folder + name) == kMails[i];
            });
            FUZZ_CHECK(kept);
        }
        std::vector<std::string> onDisk = MessageFilesIn(folder);
        std::sort(onDisk.begin(), onDisk.end());
        for (const std::string& name : onDisk)
            FUZZ_CHECK(std::binary_search(queued.begin(), queued.end(), name));
        cycle.SaveMessageQueue();
        cycle.SaveDownloadedUids();
        cycle.SaveSentIds();
        cycle.SaveIpCache();
    }

    // What was saved loads again to the same queue, with nothing imported anew.
    FuzzCycle again;
    SetUpFuzzCycle(again);
    LoadAll(again);
    FUZZ_CHECK(QueuedFiles(again.m_Queue) == queued);
    return 0;
}
