#include "ZelmorSrv/cycle/RecipientSelection.h"

#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

class RecipientSelectionTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        cycle.Domains = {" Corp.Example ", "branch.example"};
        cycle.Postmaster = "Postmaster <postmaster@corp.example>";
        cycle.unknown_user_string = "Voice <voice@VoiceBox.Example>";
    }

    std::unique_ptr<cMessage> Mail(const std::string& header)
    {
        auto message = std::make_unique<cMessage>();
        Feed(*message, header + "Subject: s\r\nMessage-ID: <id@x>\r\n\r\nbody\r\n");
        return message;
    }

    DirectoryLookups directory{[](const std::string&) { return true; }, [](const std::string&) { return true; }};
    RecipientSelection selection{cycle, cycle, directory};
};

TEST_F(RecipientSelectionTest, OnlyLocalAddressesOnceInLowerCase)
{
    struct Case {
        std::string header;
        Strings expected;
    };
    const Case cases[] = {
        {"To: A.User@CORP.example \r\nCc: a.user@corp.example, b@branch.example\r\n",
         {"a.user@corp.example", "b@branch.example"}},
        {"To: x@corp.example.org, y@sub.corp.example, z@corp.examplez\r\n", {}},
        {"To: someone@elsewhere.example\r\n", {}},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<cMessage> message = Mail(c.header);
        EXPECT_EQ(selection.Recipients(*message), c.expected) << c.header;
    }
}

TEST_F(RecipientSelectionTest, FixedTargetIsTakenAsItIsAndMarkedInTheHeader)
{
    const std::unique_ptr<cMessage> message = Mail("To: a@corp.example\r\n");
    message->m_bDistribute = false;
    message->m_ForwardAllTo = "Outside@Elsewhere.Example";
    EXPECT_EQ(selection.Recipients(*message), Strings{"outside@elsewhere.example"});
    EXPECT_EQ(message->GetHeaderValue("X-ZELMOR-TARGETADDRESS"), " Outside@Elsewhere.Example");
}

TEST_F(RecipientSelectionTest, PostmasterFallbackAndVoiceSender)
{
    Strings recipients;
    selection.AddPostmasterFallback(recipients);
    EXPECT_EQ(recipients, Strings{"postmaster@corp.example"});
    EXPECT_TRUE(cycle.Logged("... has no local recipients. Forwarding to postmaster."));

    const std::unique_ptr<cMessage> voice = Mail("From: 0049301234 Anrufer\r\n");
    EXPECT_EQ(selection.VoiceMessageSender(*voice), "0049301234@voicebox.example");
    const std::unique_ptr<cMessage> named = Mail("From: Anrufer 0049301234\r\n");
    EXPECT_EQ(selection.VoiceMessageSender(*named), "@voicebox.example");
}

TEST_F(RecipientSelectionTest, DeliveredRecipientsAreDroppedUnlessTheIdIsUnknown)
{
    const std::unique_ptr<cMessage> message = Mail("To: a@corp.example\r\n");
    const std::vector<cMessage_Sent> records = {
        {message->m_MessageId, 0, "a@corp.example", message->m_Subject},
        {message->m_MessageId, 0, "b@corp.example", "another subject"},
    };
    cSentIdList sent = {records[0], records[1]};
    Strings recipients = {"A@corp.example", "b@corp.example", "c@corp.example"};
    selection.DropDelivered(recipients, *message, sent);
    EXPECT_EQ(recipients, (Strings{"b@corp.example", "c@corp.example"}));

    // A record added after a search counts in the next one, as delivery adds them.
    sent.push_back({message->m_MessageId, 0, "c@corp.example", message->m_Subject});
    selection.DropDelivered(recipients, *message, sent);
    EXPECT_EQ(recipients, (Strings{"b@corp.example"}));

    message->m_MessageId = "NO_INFO";
    cSentIdList unknown;
    for (cMessage_Sent record : records) {
        record.m_MessageId = "NO_INFO";
        unknown.push_back(record);
    }
    recipients = {"a@corp.example"};
    selection.DropDelivered(recipients, *message, unknown);
    EXPECT_EQ(recipients, Strings{"a@corp.example"});
}

TEST_F(RecipientSelectionTest, MailboxCheckSkipsRecipientsWithoutMailbox)
{
    cycle.JustIgnoreIfMailboxDoesntExist = true;
    directory.mailboxExists = [](const std::string& address) { return address != "gone@corp.example"; };
    const std::unique_ptr<cMessage> message = Mail("To: gone@corp.example\r\n");
    const RecipientSelection::Checked gone = selection.Check("gone@corp.example", *message, {}, {});
    EXPECT_EQ(gone.outcome, RecipientSelection::Outcome::Skip);
    EXPECT_TRUE(cycle.Logged("... an Empfänger ohne lokale Mailbox gone@corp.example wird ignoriert\n"));
    const RecipientSelection::Checked here = selection.Check("Here@corp.example", *message, {}, {});
    EXPECT_EQ(here.outcome, RecipientSelection::Outcome::Send);
    EXPECT_EQ(here.address, "here@corp.example");
    EXPECT_EQ(selection.Check("here@corp.example", *message, {"here@corp.example"}, {}).outcome,
              RecipientSelection::Outcome::Skip);
}

} // namespace
