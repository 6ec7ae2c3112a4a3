// Line framing and line reads over loopback, each beside the plain loop over
// the same bytes that bounds it.

#include "common/ktLineFraming.h"
#include "common/ktSocket.h"
#include "tests/support/Loopback.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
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

void BM_ReadLineLoopback(benchmark::State& state)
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
            got += socket.ReadLine().size();
        sender.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLineLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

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

} // namespace

BENCHMARK_MAIN();
