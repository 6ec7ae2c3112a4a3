/*
 * Tests RecipientSelection against a CycleTest cycle whose local domains, postmaster and
 * unknown-user string are set in SetUp, with directory lookups that answer yes unless a test
 * replaces them. Each test builds a message from a header through Mail and checks one part of the
 * selection: which header addresses count as local, a fixed forward target, the postmaster
 * fallback and voice sender, the dropping of already-delivered recipients, the mailbox check, and
 * the agreement of Foresee with Check. Foresee and Check get the same route object, and Foresee is
 * always called first.
 */
#include "ZelmorSrv/cycle/RecipientSelection.h"

#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Strings = std::vector<std::string>;

class RecipientSelectionTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        // The first domain carries spaces and capitals, yet the first case matches "corp.example"
        // in lower case, so domains are compared trimmed and without regard to case.
        cycle.Domains = {" Corp.Example ", "branch.example"};
        cycle.Postmaster = "Postmaster <postmaster@corp.example>";
        // The domain of this string gives the voice sender's domain, lower-cased to
        // "@voicebox.example".
        cycle.unknown_user_string = "Voice <voice@VoiceBox.Example>";
    }

    // Appends a subject, a Message-ID and a body so the header forms a whole mail; the message's
    // file is read back later through FilePath.
    std::unique_ptr<cMessage> Mail(const std::string& header)
    {
        auto message = std::make_unique<cMessage>();
        Feed(*message, header + "Subject: s\r\nMessage-ID: <id@x>\r\n\r\nbody\r\n");
        return message;
    }

    // Both lookups answer true, so every address and mailbox exists until a test assigns a new
    // lambda; selection is built on this object, and later assignments take effect in it.
    DirectoryLookups directory{[](const std::string&) { return true; }, [](const std::string&) { return true; }};
    RecipientSelection selection{cycle, cycle, directory};
};

TEST_F(RecipientSelectionTest, OnlyLocalAddressesOnceInLowerCase)
{
    struct Case {
        std::string header;
        Strings expected;
    };
    // The first case shows duplicates across To and Cc collapsing to one lower-cased address; the
    // second shows that a longer domain, a subdomain and a domain with extra letters are not
    // local.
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
    // Without distribution the forward target is the only recipient: lower-cased in the list, but
    // written unchanged, after a space, into X-ZELMOR-TARGETADDRESS.
    message->m_bDistribute = false;
    message->m_ForwardAllTo = "Outside@Elsewhere.Example";
    EXPECT_EQ(selection.Recipients(*message), Strings{"outside@elsewhere.example"});
    EXPECT_EQ(message->GetHeaderValue("X-ZELMOR-TARGETADDRESS"), " Outside@Elsewhere.Example");
}

TEST_F(RecipientSelectionTest, PostmasterFallbackAndVoiceSender)
{
    Strings recipients;
    // Starting from an empty list, only the bare address inside the postmaster's angle brackets is
    // added.
    selection.AddPostmasterFallback(recipients);
    EXPECT_EQ(recipients, Strings{"postmaster@corp.example"});
    EXPECT_TRUE(cycle.Logged("... has no local recipients. Forwarding to postmaster."));

    // The sender's local part is the number that leads From; with the name first it stays empty,
    // giving "@voicebox.example".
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

    // With the id "NO_INFO" nothing is dropped, even though address and subject agree with a
    // record.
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
    const auto check = [&](const std::string& recipient, const Strings& tried) {
        std::optional<RecipientSelection::Route> route;
        return selection.Check(recipient, route, *message, tried, {});
    };
    const RecipientSelection::Checked gone = check("gone@corp.example", {});
    EXPECT_EQ(gone.outcome, RecipientSelection::Outcome::Skip);
    EXPECT_TRUE(cycle.Logged("... an Empfänger ohne lokale Mailbox gone@corp.example wird ignoriert\n"));
    const RecipientSelection::Checked here = check("Here@corp.example", {});
    EXPECT_EQ(here.outcome, RecipientSelection::Outcome::Send);
    EXPECT_EQ(here.address, "here@corp.example");
    EXPECT_EQ(check("here@corp.example", {"here@corp.example"}).outcome, RecipientSelection::Outcome::Skip);
}

// Foreseen before the server's replies, a recipient gets the answer that
// Check gives it later, without a log line or a rewrite of the mail, and the
// directory is asked once for both. Where Check rewrites the mail first (the
// first reroute: its header and subject tag), the rewritten header is read
// anew before the duplicate check, and the answer is left to Check.
TEST_F(RecipientSelectionTest, ForeseenAnswerIsCheckedAnswerWithoutItsEffects)
{
    using Outcome = RecipientSelection::Outcome;
    struct Case {
        const char* name;
        const char* recipient;
        bool rerouted = false;      // the mail was rerouted in an earlier attempt
        const char* delivered = ""; // a sent record for this address
        Outcome foreseen;
        Outcome checked;
        const char* address = ""; // sent, for Send
    };
    const Case cases[] = {
        {.name = "forwarded",
         .recipient = "Here@corp.example",
         .foreseen = Outcome::Send,
         .checked = Outcome::Send,
         .address = "here@corp.example"},
        {.name = "no mailbox", .recipient = "gone@corp.example", .foreseen = Outcome::Skip, .checked = Outcome::Skip},
        {.name = "delivered",
         .recipient = "here@corp.example",
         .delivered = "here@corp.example",
         .foreseen = Outcome::Duplicate,
         .checked = Outcome::Duplicate},
        {.name = "rerouted first",
         .recipient = "unknown@corp.example",
         .foreseen = Outcome::Unforeseeable,
         .checked = Outcome::Send,
         .address = "postmaster@corp.example"},
        {.name = "rerouted before",
         .recipient = "unknown@corp.example",
         .rerouted = true,
         .foreseen = Outcome::Send,
         .checked = Outcome::Send,
         .address = "postmaster@corp.example"},
        {.name = "rerouted before, delivered",
         .recipient = "unknown@corp.example",
         .rerouted = true,
         .delivered = "postmaster@corp.example",
         .foreseen = Outcome::Duplicate,
         .checked = Outcome::Duplicate},
    };
    // Every directory call bumps `lookups`, so the count shows whether Foresee and Check share one
    // answer.
    cycle.RerouteSubjectTag = "[rerouted]";
    cycle.JustIgnoreIfMailboxDoesntExist = true;
    cycle.Postmaster = "postmaster@corp.example";
    int lookups = 0;
    directory.addressExists = [&](const std::string& address) {
        ++lookups;
        return address != "unknown@corp.example";
    };
    directory.mailboxExists = [&](const std::string& address) {
        ++lookups;
        return address != "gone@corp.example";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.log.clear();
        lookups = 0;
        std::unique_ptr<cMessage> message = Mail("To: x@corp.example\r\n");
        message->m_bRerouteUnknown = true;
        if (c.rerouted)
            message->m_Reserved = "rerouted";
        // Taken before Foresee so the comparison below shows the message file untouched.
        const std::string bytes = ReadTextFile(message->FilePath());
        cSentIdList sent;
        if (*c.delivered != '\0')
            sent.push_back({message->m_MessageId, 0, c.delivered, message->m_Subject});

        std::optional<RecipientSelection::Route> route;
        // The route starts empty and is handed to Foresee and then Check, which is how the
        // directory answer can be asked for only once.
        const RecipientSelection::Checked foreseen = selection.Foresee(c.recipient, route, *message, {}, sent);
        EXPECT_EQ(foreseen.outcome, c.foreseen);
        EXPECT_TRUE(cycle.log.empty()) << ::testing::PrintToString(cycle.log);
        EXPECT_EQ(ReadTextFile(message->FilePath()), bytes);
        const RecipientSelection::Checked checked = selection.Check(c.recipient, route, *message, {}, sent);
        EXPECT_EQ(checked.outcome, c.checked);
        EXPECT_EQ(checked.address, c.address);
        // An Unforeseeable answer carries no address to compare.
        if (c.foreseen != Outcome::Unforeseeable) {
            EXPECT_EQ(foreseen.address, checked.address);
        }
        EXPECT_FALSE(cycle.log.empty());
        EXPECT_EQ(lookups, 1 + (c.recipient == std::string("unknown@corp.example") ? 0 : 1));
        // Removes this case's message file before the next case builds its own.
        message->DeleteFile();
    }
}

} // namespace
