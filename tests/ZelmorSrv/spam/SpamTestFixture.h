#pragma once
// Shared by the spam tests: settings, a queue of real message files in a
// temporary folder, and the log lines of a check.

#include "ZelmorSrv/spam/SpamCheck.h"
#include "config/Zelmor_Configuration.h"
#include "message/HeldMail.h"
#include "message/cMessageQueue.h"
#include "tests/message/MessageTestFixture.h"
#include "tests/support/ListLog.h"

#include <memory>
#include <string>
#include <vector>

class SpamTest : public MessageTest {
protected:
    void SetUp() override
    {
        MessageTest::SetUp();
        settings.Enable_Antispam = true;
        settings.Antispam_Mode = 1;
        settings.Spam_Operator = "spam@corp.example";
        settings.SpamSubjectTag = "[SPAM]";
    }

    // Queues a fetched mail from `sender` with `subject`, whose Received
    // header names `addresses`, with the header lines `more` at the end.
    void Queue(const std::string& sender, const std::string& subject, const std::string& addresses = "",
               const std::string& more = "")
    {
        cMessage message;
        message.AddData("Received: from relay (" + addresses + ")\r\nFrom: " + sender +
                        "\r\nTo: alice@corp.example\r\n" + "Subject: " + subject + "\r\n" + more + "\r\nHello\r\n");
        message.Flush();
        queue.push_back(message);
    }

    void RunCheck() { SpamCheck({settings, sink, nullptr, nullptr, queue, held}, backOff).Run(); }

    std::unique_ptr<cMessage> Queued(std::size_t index) const { return queue.Load(index); }
    std::string FileOf(std::size_t index) const { return ReadTextFile(Queued(index)->FilePath()); }

    bool Logged(const std::string& part) const
    {
        for (const std::string& line : log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    Zelmor_Configuration settings;
    cMessageQueue queue;
    HeldMail held;
    ZoneBackOff backOff;
    std::vector<std::string> log;
    ListLog sink{log};
};
