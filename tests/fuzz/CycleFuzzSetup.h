#pragma once
// For the fuzz targets on the mail cycle: a program folder of the process's
// own, emptied before each input (on /dev/shm where there is one, so that the
// flushes to disk cost nothing; the process stays in its folder, where the
// fuzzer writes its findings), the message store working in it, and a mail
// cycle that keeps its log in memory. The thread's event loop and the message
// store run on a manual clock that never blocks, so a peer that stops answering
// runs into its time-out at once.

#include "message/MessageStore.h"
#include "platform/eventloop/EventLoop.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/MessageFuzzSetup.h"
#include "tests/support/CycleOnOwnSettings.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

class FuzzCycle : public CycleOnOwnSettings {
public:
    // A fixed wall-clock time for the records.
    FuzzCycle() : CycleOnOwnSettings([] { return std::time_t{1'700'000'000}; }) {}

    void WriteLogLine(const std::string& text) override { log.push_back(text); }

    std::vector<std::string> log;
};

// The program folder of the process (the message store's folder), made at
// the first call and emptied at every call. Ends with "/".
inline const std::string& FreshProgramFolder()
{
    static const std::string folder = [] {
        SetUpMessageStoreForFuzzing();
        // No name is looked up anywhere but at a loopback port where nothing answers.
        setenv("ZELMOR_DNS_SERVERS", "127.0.0.1:9", 1);
        static platform::ManualClock clock;
        platform::EventLoop::ForThisThread().SetClock(clock);
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "zelmor-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        // Gone when the run ends, however many inputs it took.
        static const std::string made = pattern;
        std::atexit([] { std::filesystem::remove_all(made); });
        TheMessageStore().SetFolder(pattern + "/");
        return pattern + "/";
    }();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());
    return folder;
}

// A cycle working in the program folder (FreshProgramFolder), with the
// settings that the targets share: no event log, files written out without a
// worker.
inline void SetUpFuzzCycle(FuzzCycle& cycle)
{
    cycle.Enable_Eventlog = false;
    cycle.m_StartWriteOut = [](const std::string&, int) { return 0; };
}

// The names of the complete message files in `folder`.
inline std::vector<std::string> MessageFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(folder))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".msg")
            names.push_back(entry.path().filename().string());
    return names;
}
