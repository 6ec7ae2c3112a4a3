// Naming new message files: the counter as the service uses it (numbers
// reserved in blocks in the machine's registry, handed out from memory)
// against one registry transaction per name, which is what each name cost
// before the block reservation and is the limit of any per-name commit.

#include "bench/BenchFolder.h"
#include "message/MessageStore.h"
#include "message/RegistryMessageCounterStore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

// A temporary folder of the message files with a machine folder (registry) in it.
class Folders {
public:
    Folders()
    {
        std::filesystem::create_directory(m_Folder.Path() / "machine");
        setenv("ZELMOR_MACHINE_DIR", (m_Folder.Path() / "machine").c_str(), 1);
    }
    ~Folders() { unsetenv("ZELMOR_MACHINE_DIR"); }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

private:
    BenchFolder m_Folder;
};

// New names as cMessage takes them, with the registry of a temporary machine folder.
void BM_NextFileName(benchmark::State& state)
{
    Folders folders;
    RegistryMessageCounterStore registry;
    MessageStore& store = TheMessageStore();
    store.Counter().SetStore(registry);
    for (auto _ : state) {
        const std::lock_guard lock(store.MessageCounterLock);
        benchmark::DoNotOptimize(store.Counter().NextFileName());
    }
    static MemoryMessageCounterStore idle;
    store.Counter().SetStore(idle);
    state.counters["names/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NextFileName)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The former scheme: every name one synced registry transaction.
void BM_CommitPerName(benchmark::State& state)
{
    Folders folders;
    RegistryMessageCounterStore registry;
    int number = 0;
    for (auto _ : state) {
        registry.Exchange([&](MessageCounterValues& values) {
            values.Global_Message_Num = std::to_string(++number);
            values.Day = "5";
            values.Month = "3";
            values.Year = "2024";
        });
    }
    state.counters["names/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CommitPerName)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
