// Retrieval of one 10 MB mail over loopback into its message file (header
// analysis included), by POP3 RETR and by IMAP FETCH, against the limit the
// retrieval can approach: a plain read of the same bytes from a loopback
// socket written straight to a file. The server runs on its own thread.
//
// Figures to compare in one run: POP3 time / plain time (bytes per second are
// reported too) and IMAP time / POP3 time.

#include "bench/BenchFolder.h"
#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "tests/support/CycleOnOwnSettings.h"
#include "tests/support/Loopback.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t kMailBytes = 10 * 1024 * 1024;
constexpr std::size_t kLargeMailBytes = 50 * 1024 * 1024;

const std::string kHeader = "From: Bob <bob@example.net>\r\nTo: Ann <ann@example.org>\r\nSubject: figures\r\n"
                            "Message-ID: <abc@example.net>\r\nContent-Type: text/plain\r\n\r\n";
const std::string kLine = std::string(76, 'Q') + "\r\n";
// Body lines sent per block (about 1 MB).
constexpr std::size_t kLinesPerBlock = 13000;

// The size of a mail of at least `bytes` bytes: the header and whole body lines.
std::size_t MailSize(std::size_t bytes)
{
    return kHeader.size() + (bytes - kHeader.size() + kLine.size() - 1) / kLine.size() * kLine.size();
}

// Sends a mail of MailSize(bytes) bytes in blocks, so no side holds it whole.
void SendMail(RawConnection& connection, std::size_t bytes)
{
    static const std::string block = [] {
        std::string text;
        for (std::size_t i = 0; i < kLinesPerBlock; ++i)
            text += kLine;
        return text;
    }();
    connection.Send(kHeader);
    std::size_t left = MailSize(bytes) - kHeader.size();
    while (left > 0) {
        const std::size_t now = std::min(left, block.size());
        connection.Send(std::string_view(block).substr(0, now));
        left -= now;
    }
}

class BenchCycle : public CycleOnOwnSettings {
public:
    void WriteLogLine(const std::string&) override {}
};

// Reads one command line from a blocking socket.
bool ReadCommand(RawConnection& connection, std::string& buffer, std::string& command)
{
    for (;;) {
        const std::size_t end = buffer.find("\r\n");
        if (end != std::string::npos) {
            command = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            return true;
        }
        const std::string more = connection.ReceiveSome();
        if (more.empty())
            return false;
        buffer += more;
    }
}

// Serves one connection of a one-mail POP3 or IMAP mailbox.
void Serve(RawListener& listener, bool imap, std::size_t bytes)
{
    RawConnection connection = listener.Accept();
    // A real server answers without Nagle's delay; so must the stand-in.
    const int on = 1;
    setsockopt(connection.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string size = std::to_string(MailSize(bytes));
    connection.Send(imap ? "* OK ready\r\n" : "+OK ready\r\n");
    std::string buffer;
    std::string command;
    while (ReadCommand(connection, buffer, command)) {
        if (!imap) {
            if (command.starts_with("CAPA"))
                connection.Send("+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n");
            else if (command.starts_with("UIDL"))
                connection.Send("+OK\r\n1 uid1\r\n.\r\n");
            else if (command.starts_with("LIST"))
                connection.Send("+OK\r\n1 " + size + "\r\n.\r\n");
            else if (command.starts_with("RETR")) {
                connection.Send("+OK\r\n");
                SendMail(connection, bytes);
                connection.Send(".\r\n");
            } else
                connection.Send("+OK\r\n");
            if (command.starts_with("QUIT"))
                return;
            continue;
        }
        const std::string done = command.substr(0, command.find(' ')) + " OK done\r\n";
        if (command.find("SELECT") != std::string::npos) {
            connection.Send("* 1 EXISTS\r\n" + done);
        } else if (command.find("SEARCH") != std::string::npos) {
            connection.Send("* SEARCH 1\r\n" + done);
        } else if (command.find("RFC822.SIZE") != std::string::npos) {
            std::string answer = "* 1 FETCH (UID 1 RFC822.SIZE " + size;
            answer += ")\r\n";
            answer += done;
            connection.Send(answer);
        } else if (command.find("BODY.PEEK") != std::string::npos) {
            connection.Send("* 1 FETCH (BODY[] {" + size + "}\r\n");
            SendMail(connection, bytes);
            connection.Send(")\r\n" + done);
        } else {
            connection.Send(done);
        }
        if (command.find("LOGOUT") != std::string::npos)
            return;
    }
}

long MaxRssKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Retrieve(benchmark::State& state, bool imap, std::size_t bytes)
{
    BenchFolder folder;
    MemoryMessageCounterStore counter; // names only; the machine registry stays untouched
    TheMessageStore().Counter().SetStore(counter);
    const long rssBefore = MaxRssKilobytes();
    BenchCycle cycle;
    cycle.External_source_IP = "Default";
    POP3_IMAP_Properties account;
    account.Server = "127.0.0.1";
    account.Username = "u";
    account.Password = "p";
    account.Leave_Mail_on_Host = kKeepOnHost;
    account.IMAP_not_POP = imap;
    for (auto _ : state) {
        RawListener listener;
        account.Port = static_cast<int>(listener.Port());
        std::thread server([&] { Serve(listener, imap, bytes); });
        cycle.DownloadAccount(account);
        server.join();
        if (cycle.m_Queue.size() != 1) {
            state.SkipWithError("the mail was not fetched");
            break;
        }
        state.PauseTiming();
        for (std::size_t i = 0; i < cycle.m_Queue.size(); ++i)
            cycle.m_Queue.Load(i)->DeleteFile();
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MailSize(bytes)));
    // Growth of the process's peak memory over the runs (the server streams).
    state.counters["peak_growth_MB"] = static_cast<double>(MaxRssKilobytes() - rssBefore) / 1024;
}

// First, so that no earlier benchmark has raised the peak already.
void BM_Pop3Retr50MB(benchmark::State& state)
{
    Retrieve(state, false, kLargeMailBytes);
}
BENCHMARK(BM_Pop3Retr50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Pop3Retr(benchmark::State& state)
{
    Retrieve(state, false, kMailBytes);
}
BENCHMARK(BM_Pop3Retr)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImapFetch(benchmark::State& state)
{
    Retrieve(state, true, kMailBytes);
}
BENCHMARK(BM_ImapFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: the same bytes read from a loopback socket and written to a file.
void BM_PlainReadAndWrite(benchmark::State& state)
{
    BenchFolder folder;
    std::vector<char> buffer(100000);
    for (auto _ : state) {
        RawListener listener;
        std::thread server([&] {
            RawConnection connection = listener.Accept();
            SendMail(connection, kMailBytes);
        });
        RawConnection client = RawConnection::ConnectTo(listener.Port());
        const int file = open((folder.Path() / "plain.msg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::size_t total = 0;
        while (total < MailSize(kMailBytes)) {
            const ssize_t got = recv(client.Fd(), buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            total += static_cast<std::size_t>(got);
            if (write(file, buffer.data(), static_cast<std::size_t>(got)) != got)
                std::abort();
        }
        close(file);
        server.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MailSize(kMailBytes)));
}
BENCHMARK(BM_PlainReadAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
