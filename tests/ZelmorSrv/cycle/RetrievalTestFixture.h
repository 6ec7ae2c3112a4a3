#pragma once
// A mailbox connection against a fake server (FakeMailboxes.h) on the test
// thread's loop, with a manual clock: a stalled server runs into the time-out
// at once.

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/cycle/DeliveryState.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/ZelmorSrv/cycle/FakeMailboxes.h"
#include "tests/message/MessageTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// A mailbox connection against a fake server on the test thread's loop, with
// a manual clock: a stalled server runs into the time-out at once.
class RetrievalTest : public CycleTest {
protected:
    RetrievalTest() { loop.SetClock(clock); }
    ~RetrievalTest() override { loop.SetClock(platform::SystemClock()); }

    void SetUp() override
    {
        CycleTest::SetUp();
        account.Server = "127.0.0.1";
        account.Username = "alice";
        account.Password = "secret";
        account.Displayname = "Alice";
        account.Timeout = 60;
        cycle.External_source_IP = "Default";
        cycle.m_bTraceTraffic = true;
    }

    // The text of every queued message file of fetched mail, in order.
    std::vector<std::string> QueuedTexts() { return QueuedTextsOf(false); }
    // The text of every notification the service queued, in order.
    std::vector<std::string> QueuedNotices() { return QueuedTextsOf(true); }
    std::vector<std::string> QueuedTextsOf(bool notices)
    {
        std::vector<std::string> texts;
        for (const auto& message : QueuedMessages(cycle.m_Queue))
            if (DeliveryState::Of(*message).MadeByService() == notices)
                texts.push_back(ReadTextFile(message->FilePath()));
        return texts;
    }

    // Lets the fake server take what the client sent last.
    void Settle()
    {
        for (int i = 0; i < 10; ++i)
            loop.Pump(0);
    }

    // No log line holds the password (the traffic is traced in these tests).
    void ExpectPasswordNowhere()
    {
        for (const std::string& line : cycle.log)
            EXPECT_EQ(line.find(account.Password), std::string::npos) << line;
    }

    int CountCommands(const std::vector<std::string>& commands, const std::string& start)
    {
        return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                              [&](const std::string& c) { return c.starts_with(start); }));
    }

    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    platform::ManualClock clock{0, 20};
    POP3_IMAP_Properties account;
};

inline std::vector<FakeMail> Mails(int count)
{
    std::vector<FakeMail> mails;
    for (int i = 1; i <= count; ++i)
        mails.push_back({"uid" + std::to_string(i),
                         "Subject: mail " + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i) + "\r\n"});
    return mails;
}
