// A large mail to a company server on a slow link (slow_smtp_peer.py: a small
// receive buffer, a fixed reading rate), over whole mail cycles with a short
// time-out: the text sits in our socket long after it was written, and the
// server answers only once it has read the last byte. The mail arrives
// exactly once, also after the next cycle, whether the server reads slowly
// throughout or stalls for longer than the time-out before the end.

#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A mail of about 2 MB of plain lines, with the Message-ID `<id@outside.example>`.
std::string LargeMail(const std::string& id)
{
    std::string text = "From: sender@outside.example\r\nTo: user@corp.example\r\nSubject: large\r\n"
                       "Message-ID: <" +
                       id + "@outside.example>\r\n\r\n";
    for (int line = 0; text.size() < 2'000'000; ++line)
        text += "line " + std::to_string(line) + " of a large mail, lorem ipsum dolor sit amet\r\n";
    return text;
}

class SlowCompanyServerPeerTest : public CycleTest {
protected:
    void StartPeer(const std::vector<std::string>& pace)
    {
        fs::create_directory(received.Path() / "mails");
        std::vector<std::string> command = {"python3", SLOW_SMTP_PEER_SCRIPT, received / "port", received / "mails"};
        command.insert(command.end(), pace.begin(), pace.end());
        peer.Start(command, received / "peer.out");
        for (int i = 0; i < 1000 && !fs::exists(received / "port") && peer.Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DeliverToLoopback(cycle, std::stoi(ReadTextFile(received / "port")));
    }

    // The mails the server took whole, in order, once it has ended as many
    // sessions as the service opened (a text the service left behind may
    // still be on its way in).
    std::vector<std::string> Taken() const
    {
        int opened = 0;
        for (const std::string& line : cycle.log)
            opened += line.starts_with("Mail Transfer to Exchange Server") ? 1 : 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!fs::exists(received / ("mails/ended." + std::to_string(opened - 1))) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> mails;
        for (int n = 0; fs::exists(received / ("mails/mail." + std::to_string(n))); ++n)
            mails.push_back(ReadTextFile(received / ("mails/mail." + std::to_string(n))));
        return mails;
    }

    TempDir received;
    ChildProcess peer;
};

TEST_F(SlowCompanyServerPeerTest, ALargeMailArrivesExactlyOnce)
{
    struct Case {
        const char* name;
        const char* id;
        std::vector<std::string> pace; // the peer's rate, and where and how long its first session stalls
    };
    // Reading 2 MB takes 4 s, twice the time-out of 2 s; the stall, before
    // the last 200 KB, lasts 3 s.
    const Case cases[] = {
        {"reads slowly throughout", "slow", {"500000"}},
        {"stalls longer than the time-out before the end", "stalling", {"500000", "1800000", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = LargeMail(c.id);
        fs::remove_all(received.Path() / "mails");
        fs::remove(received.Path() / "port");
        cycle.log.clear();
        StartPeer(c.pace);
        cycle.Timeout = 2;
        cMessage message;
        message.AddData(text);
        message.Flush();
        cycle.m_Queue.push_back(message);

        cycle.RunMailCycle(1);
        cycle.RunMailCycle(1);

        const std::vector<std::string> taken = Taken();
        EXPECT_EQ(taken.size(), 1U) << ::testing::PrintToString(cycle.log);
        for (const std::string& mail : taken)
            EXPECT_TRUE(mail == text + ".\r\n") << "the mail arrived changed";
        EXPECT_TRUE(cycle.m_Queue.empty());
        peer.Stop();
    }
}

} // namespace
