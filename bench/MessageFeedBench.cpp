// Feeding a mail through the message record (line feeder, header analysis,
// buffered writes) against a plain write of the same bytes to a new file,
// which is the limit the feeder can approach.

#include "bench/BenchFolder.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A multipart mail of about `bytes` bytes, as CRLF lines of 76 characters.
std::vector<std::string> MakeMail(std::size_t bytes)
{
    std::vector<std::string> lines = {
        "Received: from mx.example.org ([192.0.2.10]) by pop.example.org for <ann@example.org>; Mon, 4 Mar 2024\r\n",
        "From: Bob <bob@example.net>\r\n",
        "To: Ann <ann@example.org>, carl@example.org\r\n",
        "Subject: Quarterly figures\r\n",
        "Message-ID: <abc123@example.net>\r\n",
        "Content-Type: multipart/mixed; boundary=\"bnd-0001\"\r\n",
        "\r\n",
        "--bnd-0001\r\n",
        "Content-Type: text/plain\r\n",
        "\r\n",
        "Hello Ann,\r\n",
        "--bnd-0001\r\n",
        "Content-Type: application/pdf; name=\"figures.pdf\"\r\n",
        "Content-Transfer-Encoding: base64\r\n",
        "\r\n",
    };
    const std::string body = std::string(76, 'Q') + "\r\n";
    std::size_t total = 0;
    for (const std::string& l : lines)
        total += l.size();
    while (total < bytes) {
        lines.push_back(body);
        total += body.size();
    }
    lines.emplace_back("--bnd-0001--\r\n");
    return lines;
}

constexpr std::size_t kMailBytes = 4 * 1024 * 1024;

// The service's feeder: header analysis, buffering and the file writes.
void BM_FeedAndFlush(benchmark::State& state)
{
    BenchFolder folder;
    const std::vector<std::string> mail = MakeMail(kMailBytes);
    std::size_t bytes = 0;
    for (const std::string& l : mail)
        bytes += l.size();
    MemoryMessageCounterStore counter; // names only; the machine registry stays untouched
    TheMessageStore().Counter().SetStore(counter);
    for (auto _ : state) {
        cMessage m;
        for (const std::string& line : mail)
            m.AddData(line);
        m.Flush();
        state.PauseTiming();
        m.DeleteFile();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FeedAndFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

// A crafted mail: 5,000 boundaries declared, then 50,000 body lines (2.2 MB);
// fed, flushed and searched once. Each line costs one boundary look-up.
void BM_FeedManyBoundaries(benchmark::State& state)
{
    BenchFolder folder;
    std::string mail = "Subject: many\r\nContent-Type: multipart/mixed;\r\n";
    for (int n = 0; n < 5000; ++n)
        mail += " boundary=\"bnd-" + std::to_string(n) + "\"\r\n";
    mail += "\r\n";
    for (int n = 0; n < 50'000; ++n)
        mail += "a body line that is no boundary line " + std::to_string(n) + "\r\n";
    MemoryMessageCounterStore counter;
    TheMessageStore().Counter().SetStore(counter);
    for (auto _ : state) {
        cMessage m;
        m.AddData(mail);
        m.Flush();
        benchmark::DoNotOptimize(m.BodyContains("no such phrase"));
        state.PauseTiming();
        m.DeleteFile();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_FeedManyBoundaries)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: the same bytes written to a new file in one go.
void BM_PlainCopy(benchmark::State& state)
{
    BenchFolder folder;
    const std::string plain = (folder.Path() / "plain.msg").string();
    std::string bytes;
    for (const std::string& l : MakeMail(kMailBytes))
        bytes += l;
    for (auto _ : state) {
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        state.PauseTiming();
        ::unlink(plain.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
