// Line framing and line reads over loopback, each beside the plain loop over
// the same bytes that bounds it. The last lines give each as a ratio of its
// bound, measured in the same run, with the goal it must reach.

#include "common/ktLineFraming.h"
#include "common/ktSocket.h"
#include "tests/support/Loopback.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A mailbox-like stream: 76-character lines with CR LF.
std::string MailText(std::size_t bytes)
{
    std::string text;
    const std::string line = std::string(76, 'a') + "\r\n";
    while (text.size() < bytes)
        text += line;
    return text;
}

const std::string& Text()
{
    static const std::string text = MailText(8 << 20);
    return text;
}

constexpr std::size_t kChunk = 100000;

// Framing as the socket does it: each receive's lines are handed on (the
// socket's queue, which its reader empties) before the next receive.
void BM_FrameLines(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state) {
        std::string pending;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size(); at += kChunk) {
            FrameReceivedLines(pending, std::string_view(text).substr(at, kChunk), lines);
            benchmark::DoNotOptimize(lines.data());
            lines.clear();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FrameLines);

// The limit: find every line end in the same chunks, copying nothing.
void BM_ScanLineEnds(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state) {
        std::size_t count = 0;
        for (std::size_t at = 0; at < text.size(); at += kChunk) {
            const char* p = text.data() + at;
            const char* end = p + std::min(kChunk, text.size() - at);
            while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
                ++count;
                ++p;
            }
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanLineEnds);

// Sends the text from a thread to a fresh connection of `listener`.
std::thread Sender(RawListener& listener, const std::string& text)
{
    return std::thread([&listener, &text] {
        RawConnection peer = listener.Accept();
        peer.Send(text);
    });
}

// Reads the text line by line from a fresh connection of `listener`, each
// line by `read(socket)`, which returns its length.
template <typename Read> void ReadLines(benchmark::State& state, Read read)
{
    const std::string& text = Text();
    RawListener listener;
    for (auto _ : state) {
        ktSocket socket;
        socket.Create();
        std::thread sender = Sender(listener, text);
        socket.Connect("127.0.0.1", listener.Port());
        std::size_t got = 0;
        while (got < text.size())
            got += read(socket);
        sender.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Each line returned as a new string.
void BM_ReadLineLoopback(benchmark::State& state)
{
    ReadLines(state, [](ktSocket& socket) { return socket.ReadLine().size(); });
}
BENCHMARK(BM_ReadLineLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each line read into the same string, as a hot reader does.
void BM_ReadLineIntoLoopback(benchmark::State& state)
{
    std::string line;
    ReadLines(state, [&line](ktSocket& socket) {
        socket.ReadLine(line);
        return line.size();
    });
}
BENCHMARK(BM_ReadLineIntoLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: a plain blocking read loop of the same bytes.
void BM_PlainReadLoopback(benchmark::State& state)
{
    const std::string& text = Text();
    RawListener listener;
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        std::thread sender = Sender(listener, text);
        RawConnection reader = RawConnection::ConnectTo(listener.Port());
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t now = recv(reader.Fd(), buffer.data(), buffer.size(), 0);
            if (now <= 0)
                break;
            got += static_cast<std::size_t>(now);
        }
        sender.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainReadLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// Notes the bytes per second of each benchmark and, after the table, prints
// the two ratios with their goals.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            const bool counts =
                run.run_type == Run::RT_Iteration ? run.repetitions <= 1 : run.aggregate_name == "median";
            const auto rate = run.counters.find("bytes_per_second");
            if (counts && rate != run.counters.end())
                rates_[run.run_name.function_name] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        PrintRatio("FrameReceivedLines framing", "BM_FrameLines", "memchr scan", "BM_ScanLineEnds", 15);
        PrintRatio("ReadLine over loopback", "BM_ReadLineLoopback", "plain read", "BM_PlainReadLoopback", 25);
        PrintRatio("ReadLine into one string over loopback", "BM_ReadLineIntoLoopback", "plain read",
                   "BM_PlainReadLoopback", 25);
    }

private:
    void PrintRatio(const char* what, const char* name, const char* bound, const char* boundName, int goal) const
    {
        const auto measured = rates_.find(name);
        const auto limit = rates_.find(boundName);
        if (measured == rates_.end() || limit == rates_.end() || limit->second <= 0)
            return;
        const double percent = 100.0 * measured->second / limit->second;
        std::printf("ratio: %s at %.1f%% of the %s (goal: at least %d%%)\n", what, percent, bound, goal);
    }

    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
