// Delivery against a scripted SMTP server on loopback: the reactions to the
// server's replies at each stage and setting, the files and mails they
// produce, the connection limits, and what a broken connection leaves.

#include "ZelmorSrv/cycle/DeliveryState.h"
#include "ZelmorSrv/cycle/MessageIntake.h"
#include "ZelmorSrv/cycle/MessageSetAside.h"
#include "ZelmorSrv/cycle/StateJournal.h"
#include "common/SmtpClientSession.h"
#include "common/ktFormat.h"
#include "message/HeaderAnalysis.h"
#include "platform/crypto/Sha256.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/ZelmorSrv/cycle/FakeMailboxes.h"
#include "tests/ZelmorSrv/cycle/ScriptedMailServer.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

namespace {

using Session = ScriptedSmtpSession;

constexpr const char* kPostmaster = "<postmaster@corp.example>";

// Refusals that several cases share.
constexpr const char* kUserUnknown = "550 5.1.1 User unknown\r\n";
constexpr const char* kSenderDomainUnknown = "553 5.1.8 Sender domain unknown\r\n";
constexpr const char* kSpam = "550 5.7.1 Message rejected as spam\r\n";
constexpr const char* kSenderDenied = "554 5.1.0 Sender denied\r\n";
constexpr const char* kSenderRefused = "550 5.7.1 Sender refused\r\n";

std::string TestMail(const std::string& id, const std::string& to = "User@Corp.Example",
                     const std::string& from = "Sender <sender@outside.example>",
                     const std::string& subject = "test mail")
{
    std::string text;
    if (!from.empty())
        text += "From: " + from + "\r\n";
    text += "To: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + "@outside.example>\r\n\r\nBody of " +
            id + "\r\n.leading dot\r\n";
    return text;
}

class DeliveryTest : public CycleTest {
protected:
    void SetUp() override
    {
        CycleTest::SetUp();
        Configure(cycle);
    }

    static void Configure(RecordingCycle& settings)
    {
        settings.Server = "127.0.0.1";
        settings.Internal_source_IP = "Default";
        settings.Domains = {"corp.example"};
        settings.Postmaster = "postmaster@corp.example";
        settings.HELO_Domain = "zelmor.example";
        settings.unknown_user_string = "unknown-sender@zelmor.example";
        settings.Enable_Eventlog = true;
        settings.m_Directory = {[](const std::string&) { return true; }, [](const std::string&) { return true; }};
    }

    // An account of `pop` that keeps its mail on the server, fetched from
    // the default source address.
    POP3_IMAP_Properties KeepingAccountOn(const FakePop3& pop)
    {
        POP3_IMAP_Properties account;
        account.Server = "127.0.0.1";
        account.Port = static_cast<int>(pop.server.Port());
        account.Username = "alice";
        account.Password = "secret";
        account.Timeout = 60;
        account.Leave_Mail_on_Host = 1;
        cycle.External_source_IP = "Default";
        return account;
    }

    void StartServer(ScriptedSmtpServer::Script script = {})
    {
        server = std::make_unique<ScriptedSmtpServer>(std::move(script));
        cycle.Port = static_cast<int>(server->Port());
    }

    // A server that answers `command` (whole) with `reply` in every connection.
    void StartServerAnswering(const std::string& command, const std::string& reply)
    {
        StartServer([command, reply](const std::string& sent, const Session&) -> std::string {
            return sent == command ? reply : ScriptedSmtpServer::DefaultReply(sent);
        });
    }

    // A server that refuses with `reply` the commands `refused` picks, in the
    // first connection only (the server's thread counts them).
    void StartServerRefusingFirst(std::function<bool(const std::string& command, const Session& session)> refused,
                                  const std::string& reply)
    {
        StartServer([refused = std::move(refused), reply,
                     connection = 0](const std::string& command, const Session& session) mutable -> std::string {
            if (command.empty())
                ++connection;
            if (connection == 1 && refused(command, session))
                return reply;
            return ScriptedSmtpServer::DefaultReply(command);
        });
    }

    // Queues the mail `text`, `prepare` having changed the message first; the
    // message as it was queued.
    const cMessage& Queue(const std::string& text, const std::function<void(cMessage&)>& prepare = {})
    {
        auto message = std::make_unique<cMessage>();
        Feed(*message, text);
        if (prepare)
            prepare(*message);
        cycle.m_Queue.push_back(*message);
        return *queued.emplace_back(std::move(message));
    }

    bool Queued(const std::string& fileName) const
    {
        const auto messages = QueuedMessages(cycle.m_Queue);
        return std::any_of(messages.begin(), messages.end(),
                           [&](const auto& m) { return m->GetFileName() == fileName; });
    }

    // Every mail the server took, over all sessions.
    static std::vector<ScriptedSmtpMail> Mails(const std::vector<Session>& sessions)
    {
        std::vector<ScriptedSmtpMail> mails;
        for (const Session& s : sessions)
            mails.insert(mails.end(), s.mails.begin(), s.mails.end());
        return mails;
    }

    // The sessions of the connections the cycle logged, each ended on the
    // server's side (its last one may still be on its way there when the
    // delivery returns).
    static std::vector<Session> EndedSessions(const ScriptedSmtpServer& server, const std::vector<std::string>& log)
    {
        const auto connections =
            static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const std::string& line) {
                return line.find("] triggered") != std::string::npos;
            }));
        std::vector<Session> sessions = server.Sessions(connections);
        // Each of them, and no connection the cycle did not log.
        EXPECT_EQ(sessions.size(), connections);
        return sessions;
    }

    static int CountCommands(const Session& session, const std::string& prefix)
    {
        return static_cast<int>(std::count_if(session.commands.begin(), session.commands.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    // The file names of `count` queued test mails "m0", "m1"...
    std::vector<std::string> QueueMails(int count)
    {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(Queue(TestMail("m" + std::to_string(i))).GetFileName());
        return names;
    }

    std::unique_ptr<ScriptedSmtpServer> server;
    // The messages as the test queued them.
    std::vector<std::unique_ptr<cMessage>> queued;
};

// ---- The reactions, stage by stage and setting by setting ----------------------------

struct ReactionCase {
    const char* name;
    SmtpStage stage;             // where the first transaction is refused
    const char* reply;           // the refusal
    const char* refuseOnly = ""; // refuse only commands that contain this ("" = every one of the stage; the
                                 // end of the data by the last RCPT TO before it)
    int err1 = 3, err2 = 2, err3 = 0;
    bool noSender = false;
    const char* to = "User@Corp.Example";
    bool everyConnection = false; // refuse in every connection and transaction, not in the first one only
    // A second refusal, in the first connection only.
    SmtpStage alsoStage = SmtpStage::Greeting;
    const char* alsoReply = "";
    const char* alsoOnly = "";
    int cycles = 1; // deliveries run, one per cycle
    // Expected:
    bool stays = false;    // the mail is still queued afterwards
    bool badmail = false;  // a copy in "badmail"
    bool toolarge = false; // a copy in "toolarge"
    int sessions = 1;      // connections made
    int notices = 0;       // notifications the postmaster accepted in later connections
    bool recorded = false; // a sent record was made
    const char* logged = "";
    int accepted = -1;         // transactions of the mail that the server accepted (-1: not checked)
    const char* sentData = ""; // a text the accepted mail holds
};

// True when the server refuses `command` by `reply`, sent in a session at
// `stage` to commands that hold `only`.
bool Refuses(SmtpStage stage, const char* only, const std::string& command, const Session& session)
{
    std::string text = command;
    if (stage == SmtpStage::EndOfData) {
        if (command != ".")
            return false;
        const auto rcpt = std::find_if(session.commands.rbegin(), session.commands.rend(),
                                       [](const std::string& c) { return c.rfind("RCPT", 0) == 0; });
        text = rcpt == session.commands.rend() ? std::string() : *rcpt;
    } else if (!((stage == SmtpStage::MailFrom && command.rfind("MAIL", 0) == 0) ||
                 (stage == SmtpStage::RcptTo && command.rfind("RCPT", 0) == 0))) {
        return false;
    }
    return text.find(only) != std::string::npos;
}

class DeliveryReactionTest : public DeliveryTest, public testing::WithParamInterface<ReactionCase> {};

TEST_P(DeliveryReactionTest, ReactsToTheRefusal)
{
    const ReactionCase& c = GetParam();
    cycle.React_on_Exchange_Err1 = c.err1;
    cycle.React_on_Exchange_Err2 = c.err2;
    cycle.React_on_Exchange_Err3 = c.err3;
    cycle.inform_postmaster_badmail = true;
    cycle.inform_postmaster_nosender = true;
    cycle.RerouteSubjectTag = "[rerouted]";

    StartServer([&c, connection = 0](const std::string& command, const Session& session) mutable -> std::string {
        if (command.empty())
            ++connection;
        if ((c.everyConnection || (connection == 1 && session.mails.empty())) &&
            Refuses(c.stage, c.refuseOnly, command, session))
            return c.reply;
        if (connection == 1 && *c.alsoReply != '\0' && Refuses(c.alsoStage, c.alsoOnly, command, session))
            return c.alsoReply;
        return ScriptedSmtpServer::DefaultReply(command);
    });
    const std::string from = c.noSender ? "" : "Sender <sender@outside.example>";
    const cMessage& message = Queue(TestMail("m1", c.to, from));
    const std::string name = message.GetFileName();
    const std::string aside = SetAsideName(message);

    for (int i = 0; i < c.cycles; ++i) {
        if (i > 0) {
            // Between the cycles the queue lives in its file alone, as over a restart.
            cycle.SaveMessageQueue();
            cycle.ClearMessageQueue();
            cycle.LoadMessageQueue();
        }
        cycle.DeliverQueue();
    }

    const std::vector<Session> sessions = server->Sessions(static_cast<std::size_t>(c.sessions));
    EXPECT_EQ(sessions.size(), static_cast<std::size_t>(c.sessions));
    EXPECT_EQ(Queued(name), c.stays);
    EXPECT_EQ(std::filesystem::exists(File(name)), c.stays) << "the file goes with the record";
    EXPECT_EQ(std::filesystem::exists(File("badmail/" + aside)), c.badmail);
    EXPECT_EQ(std::filesystem::exists(File("toolarge/" + aside)), c.toolarge);
    int notices = 0;
    int accepted = 0;
    for (const ScriptedSmtpMail& mail : Mails(sessions)) {
        if (mail.reply.rfind('2', 0) != 0)
            continue;
        if (mail.data.find("Subject: WARNING") != std::string::npos) {
            notices += mail.recipients.size() == 1 && mail.recipients[0] == std::string(" ") + kPostmaster ? 1 : 0;
            continue;
        }
        ++accepted;
        EXPECT_NE(mail.data.find(c.sentData), std::string::npos) << c.sentData;
    }
    EXPECT_EQ(notices, c.notices);
    if (c.accepted >= 0) {
        EXPECT_EQ(accepted, c.accepted);
    }
    // Whether the mail was recorded as delivered; the notices, whose Message-IDs
    // are recorded like any other, do not count.
    bool recorded = false;
    for (std::size_t i = 0; i < cycle.m_SentIds.size(); ++i)
        recorded = recorded || !cycle.m_SentIds[i].m_Subject.starts_with("WARNING");
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_TRUE(cycle.Logged(c.logged)) << c.logged;
    if (HasFailure())
        for (const std::string& line : cycle.log)
            std::cout << "log: " << line << "\n";
}

const ReactionCase kReactionCases[] = {
    // Reply to MAIL FROM.
    {.name = "SenderFiltered",
     .stage = SmtpStage::MailFrom,
     .reply = kSenderDenied,
     .badmail = true,
     .logged = "did not accept the sender and returned the following error message: 554 5.1.0 Sender denied"},
    // The probe sender goes out; the mail keeps its sender in its header, and the log names both.
    {.name = "SenderRefusedProbeAccepted",
     .stage = SmtpStage::MailFrom,
     .reply = kSenderRefused,
     .refuseOnly = "sender@outside.example",
     .recorded = true,
     .logged = "-> sender sender@outside.example was refused: sent with the sender sender-probe@zelmor-probe.invalid, "
               "the original sender kept in X-Original-From.",
     .accepted = 1,
     .sentData = "X-Original-From:  Sender <sender@outside.example>\r\n"},
    {.name = "SenderRefusedProbeRefused",
     .stage = SmtpStage::MailFrom,
     .reply = kSenderRefused,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "-> is moved to BADMAIL folder."},
    // Mail without sender, by React_on_Exchange_Err3.
    {.name = "NoSenderReplaced",
     .stage = SmtpStage::Greeting,
     .reply = "",
     .err3 = 0,
     .noSender = true,
     .recorded = true,
     .logged = "-> replaced sender with \"unknown-sender@zelmor.example\"."},
    {.name = "NoSenderDeleted",
     .stage = SmtpStage::Greeting,
     .reply = "",
     .err3 = 1,
     .noSender = true,
     .sessions = 1,
     .logged = "-> is deleted."},
    {.name = "NoSenderToBadmail",
     .stage = SmtpStage::Greeting,
     .reply = "",
     .err3 = 2,
     .noSender = true,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "Mail without specified sender..."},
    // Reply to RCPT TO: unknown recipient, by React_on_Exchange_Err1.
    {.name = "UnknownRecipientRetry",
     .stage = SmtpStage::RcptTo,
     .reply = kUserUnknown,
     .err1 = 0,
     .stays = true,
     .logged = "-> will retry delivery in next mail cycle."},
    {.name = "UnknownRecipientDeleted",
     .stage = SmtpStage::RcptTo,
     .reply = kUserUnknown,
     .err1 = 1,
     .sessions = 1, // the restart finds the queue empty
     .logged =
         "Recipient \"user@corp.example\" was blocked by Exchange as unknown user. Error: 550 5.1.1 User unknown "},
    {.name = "UnknownRecipientToBadmail",
     .stage = SmtpStage::RcptTo,
     .reply = kUserUnknown,
     .err1 = 2,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "No recipient of this mail was accepted by Exchange."},
    {.name = "UnknownRecipientRerouted",
     .stage = SmtpStage::RcptTo,
     .reply = kUserUnknown,
     .err1 = 3,
     .sessions = 2,
     .recorded = true,
     .logged = "-> is rerouted to postmaster@corp.example."},
    {.name = "InvalidAddress",
     .stage = SmtpStage::RcptTo,
     .reply = "501 5.1.3 Invalid Address\r\n",
     .err1 = 0,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "-> is moved to BADMAIL folder."},
    // Sender refused at the recipient, by React_on_Exchange_Err2.
    {.name = "SenderAtRecipientRetry",
     .stage = SmtpStage::RcptTo,
     .reply = kSenderDomainUnknown,
     .err2 = 0,
     .stays = true,
     .logged = "Sender was denied by Exchange filtering"},
    {.name = "SenderAtRecipientDeleted",
     .stage = SmtpStage::RcptTo,
     .reply = kSenderDomainUnknown,
     .err2 = 1,
     .logged = "-> is deleted."},
    {.name = "SenderAtRecipientToBadmail",
     .stage = SmtpStage::RcptTo,
     .reply = kSenderDomainUnknown,
     .err2 = 2,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "-> is moved to BADMAIL folder."},
    {.name = "RecipientTemporary",
     .stage = SmtpStage::RcptTo,
     .reply = "451 4.3.0 Temporary failure\r\n",
     .stays = true,
     .logged = "Exchange did not accept the recipient and returned the following error message: 451 4.3.0 Temporary "
               "failure"},
    // Reply to the end of the data.
    {.name = "TooLarge",
     .stage = SmtpStage::EndOfData,
     .reply = "552 4.3.1 Message too big\r\n",
     .toolarge = true,
     .logged = "ERROR: Exchange refused to accept this email because it was too large."},
    // OpenSMTPD's refusal: the status code says too large, whatever the text.
    {.name = "TooLargeByStatusCode",
     .stage = SmtpStage::EndOfData,
     .reply = "554 5.3.4 Message too big for system\r\n",
     .toolarge = true,
     .logged = "ERROR: Exchange refused to accept this email because it was too large."},
    {.name = "MailLoop",
     .stage = SmtpStage::EndOfData,
     .reply = "554 5.4.6 Hop count exceeded - possible mail loop\r\n",
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "-> is moved to BADMAIL folder."},
    {.name = "SpamRetry",
     .stage = SmtpStage::EndOfData,
     .reply = kSpam,
     .err2 = 0,
     .stays = true,
     .logged = "-> will retry delivery in next mail cycle."},
    {.name = "SpamDeleted", .stage = SmtpStage::EndOfData, .reply = kSpam, .err2 = 1, .logged = "-> is deleted."},
    {.name = "SpamToBadmail",
     .stage = SmtpStage::EndOfData,
     .reply = kSpam,
     .err2 = 2,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "after the data / end-of-mail marker: 550 5.7.1 Message rejected as spam"},
    {.name = "TryLater",
     .stage = SmtpStage::EndOfData,
     .reply = "451 4.7.1 Please try again later\r\n",
     .stays = true,
     .logged = "-> will retry delivery in next mail cycle."},
    {.name = "JudgedSpamToBadmail",
     .stage = SmtpStage::EndOfData,
     .reply = "550 5.7.1 Requested action not taken: message refused\r\n",
     .err2 = 2,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .logged = "-> is moved to BADMAIL folder."},
    {.name = "SenderFilteredAtEnd",
     .stage = SmtpStage::EndOfData,
     .reply = kSenderDenied,
     .sessions = 1,
     .recorded = true,
     .logged = "Sender was denied by Exchange filtering"},
    {.name = "UserUnknownAtEndToBadmail",
     .stage = SmtpStage::EndOfData,
     .reply = kUserUnknown,
     .err1 = 2,
     .badmail = true,
     .sessions = 2,
     .notices = 1,
     .recorded = true,
     .logged = "-> is moved to BADMAIL folder."},
    {.name = "EndOfDataUnclassified",
     .stage = SmtpStage::EndOfData,
     .reply = "451 4.3.0 Local error\r\n",
     .stays = true,
     .logged = "after the data / end-of-mail marker: 451 4.3.0 Local error"},
    {.name = "MultiLineAcceptance",
     .stage = SmtpStage::EndOfData,
     .reply = "250-2.0.0 first line\r\n250-second line\r\n250 2.0.0 queued\r\n",
     .recorded = true,
     .logged = "Mail transfer to Exchange finished."},
    // ---- No reply makes the service lose, resend or loop. ----
    // A positive reply is an acceptance whatever it echoes.
    {.name = "AcceptedWithUserUnknownInItsText",
     .stage = SmtpStage::EndOfData,
     .reply = "250 2.0.0 Ok: queued as <\"User unknown\"@evil.example>\r\n",
     .everyConnection = true,
     .recorded = true,
     .logged = "Mail transfer to Exchange finished.",
     .accepted = 1},
    {.name = "WillForwardAtRcpt",
     .stage = SmtpStage::RcptTo,
     .reply = "251 2.1.5 User not local; will forward\r\n",
     .everyConnection = true,
     .recorded = true,
     .logged = "Mail transfer to Exchange finished.",
     .accepted = 1},
    // A temporary refusal of the sender keeps the mail for the next cycle: no probe, no badmail.
    {.name = "TemporaryAtMailFrom",
     .stage = SmtpStage::MailFrom,
     .reply = "452 4.3.1 Insufficient system resources\r\n",
     .everyConnection = true,
     .stays = true,
     .logged = "-> will retry delivery in next mail cycle."},
    // The postmaster is refused too: the rerouted mail or the notice goes to badmail, untold, once.
    {.name = "RefusedPostmasterAfterReroute",
     .stage = SmtpStage::RcptTo,
     .reply = kUserUnknown,
     .err1 = 3,
     .everyConnection = true,
     .badmail = true,
     .sessions = 2,
     .logged = "was made or rerouted by Zelmor: no notification or reroute of its own."},
    {.name = "RefusedPostmasterAfterNotice",
     .stage = SmtpStage::RcptTo,
     .reply = kUserUnknown,
     .err1 = 2,
     .everyConnection = true,
     .badmail = true,
     .sessions = 2,
     .logged = "was made or rerouted by Zelmor: no notification or reroute of its own."},
    {.name = "HopCountExceededEverywhere",
     .stage = SmtpStage::EndOfData,
     .reply = "554 5.4.6 Hop count exceeded - possible mail loop\r\n",
     .everyConnection = true,
     .badmail = true,
     .sessions = 2,
     .logged = "was made or rerouted by Zelmor: no notification or reroute of its own."},
    // One recipient unknown, one refused for now: the accepted one gets it at
    // once, the deferred one in the next cycle; nothing goes to badmail.
    {.name = "PartialAcceptance",
     .stage = SmtpStage::RcptTo,
     .reply = kUserUnknown,
     .refuseOnly = "first@",
     .err1 = 2,
     .to = "User@Corp.Example, first@corp.example, second@corp.example",
     .everyConnection = true,
     .alsoStage = SmtpStage::RcptTo,
     .alsoReply = "450 4.2.1 <second@corp.example> is temporarily unavailable, try later\r\n",
     .alsoOnly = "second@",
     .cycles = 2,
     .sessions = 2,
     .recorded = true,
     .logged = "-> will retry delivery in next mail cycle.",
     .accepted = 2},
    // Refused for a reason no list names: tried in three cycles, then badmail and a notice.
    {.name = "UnlistedRefusalOverFourCycles",
     .stage = SmtpStage::EndOfData,
     .reply = "554 5.7.0 Refused by local policy\r\n",
     .refuseOnly = "user@",
     .everyConnection = true,
     .cycles = 4,
     .badmail = true,
     .sessions = 4,
     .notices = 1,
     .logged = "-> refused permanently in 2 of 3 mail cycles: will retry in the next mail cycle, after newer mail."},
};

INSTANTIATE_TEST_SUITE_P(Replies, DeliveryReactionTest, testing::ValuesIn(kReactionCases),
                         [](const testing::TestParamInfo<ReactionCase>& param) { return param.param.name; });

// ---- Files and mails that the reactions produce ---------------------------------------

TEST_F(DeliveryTest, BadmailCopyHoldsTheMailAndTheNotificationNamesIt)
{
    cycle.React_on_Exchange_Err2 = 2;
    cycle.inform_postmaster_badmail = true;
    StartServerRefusingFirst([](const std::string& command, const Session&) { return command == "."; }, kSpam);
    const cMessage& message = Queue(TestMail("m1"));
    const std::string name = message.GetFileName();
    const std::string aside = SetAsideName(message);
    const std::string bytes = ReadTextFile(File(name));

    cycle.DeliverQueue();

    EXPECT_EQ(ReadTextFile(File("badmail/" + aside)), bytes);
    EXPECT_FALSE(std::filesystem::exists(File(name)));
    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    ASSERT_EQ(sessions[1].mails.size(), 1U);
    const std::string& notice = sessions[1].mails[0].data;
    EXPECT_NE(notice.find("Exchange error message was: 550 5.7.1 Message rejected as spam\r\n"), std::string::npos);
    EXPECT_NE(notice.find("\r\nZelmor moved the email into the badmail folder as the file " + cycle.ProgramFolder() +
                          "badmail/" + aside + ".\r\n"),
              std::string::npos)
        << notice;
}

// A message file left by a crash cannot steer the service: its own target
// header is not obeyed, it goes to the local recipients of its headers, and
// the copy of the same mail fetched again after the crash is not sent twice.
TEST_F(DeliveryTest, LeftOverFileGoesOnlyToItsLocalRecipientsAndItsCopyFetchedAgainIsNotSentAgain)
{
    StartServer();
    const std::string text = "X-ZELMOR-TARGETADDRESS: thief@outside.example\r\n" +
                             TestMail("left", "User@Corp.Example, other@elsewhere.example");
    WriteTextFile(File("left.msg"), text);
    cycle.LoadMessageQueue();
    // The mail fetched again, as the intake completes it.
    Queue(text, [](cMessage& m) { m.m_MessageId = CleanMessageId(m.m_MessageId); });

    cycle.DeliverQueue();

    const std::vector<ScriptedSmtpMail> mails = Mails(server->Sessions(1));
    ASSERT_EQ(mails.size(), 1U);
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{" <user@corp.example>"});
    EXPECT_EQ(cycle.m_Queue.size(), 0U);
}

// Mail fetched again after a crash that lost the UID records (the process was
// killed after the delivery, before the records were saved) is not delivered
// twice within the hour, also when it has no usable Message-ID (none, or one
// that the intake replaces by the file name): the sent records know such a
// mail by the digest of its header. A second mail with the same subject and
// another header is a mail of its own.
TEST_F(DeliveryTest, MailWithoutUsableMessageIdFetchedAgainIsNotSentAgain)
{
    StartServer();
    const std::string head = "From: Sender <sender@outside.example>\r\nTo: User@Corp.Example\r\nSubject: scan\r\n";
    FakePop3 pop({
        {"u1", head + "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nno id\r\n"},
        {"u2", head + "Date: Mon, 1 Jan 2024 10:00:01 +0000\r\n\r\nno id either\r\n"},
        {"u3", head + "Message-ID: <1.scanner@outside.example>\r\n\r\nshared id\r\n"},
        {"u4", TestMail("m4")},
    });
    POP3_IMAP_Properties account = KeepingAccountOn(pop);

    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), 4U);
    cycle.DeliverQueue();
    ASSERT_EQ(Mails(server->Sessions(1)).size(), 4U);

    // A new process after the crash: the sent records come from their file,
    // the UID records are gone, so the mails are fetched again.
    cycle.SaveSentIds();
    cycle.ClearSentIds();
    cycle.LoadSentIds();
    cycle.m_DownloadedUids.clear();
    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), 4U);
    cycle.DeliverQueue();

    EXPECT_EQ(Mails(EndedSessions(*server, cycle.log)).size(), 4U) << "no mail twice";
    EXPECT_TRUE(cycle.m_Queue.empty());
    EXPECT_TRUE(cycle.Logged("already sent to user@corp.example")) << ::testing::PrintToString(cycle.log);
}

// A service killed after the intake rewrote mails without a usable
// Message-ID (a scanner's Message-ID replaced by the file name, a sender
// replaced), before the queue was saved, leaves their rewritten files behind.
// The next start keys them by the digests that the intake journaled for the
// text as fetched, so the copies fetched again are known as delivered: the
// files left behind are delivered, each once, and nothing else. Records
// behind the intake's that are cut short, damaged or forged (a digest that
// smuggles a word into the mail's delivery state) change nothing.
enum class KeyJournalTail { None, CutShort, FlippedBit, Forged };

struct RewrittenOrphanCase {
    const char* name;
    KeyJournalTail tail; // behind the intake's records, naming the first mail's file
};

constexpr RewrittenOrphanCase kRewrittenOrphanCases[] = {
    {"AsJournaled", KeyJournalTail::None},
    {"RecordCutShortBehind", KeyJournalTail::CutShort},
    {"RecordWithAFlippedBitBehind", KeyJournalTail::FlippedBit},
    {"ForgedRecordBehind", KeyJournalTail::Forged},
};

class RewrittenOrphanTest : public DeliveryTest, public testing::WithParamInterface<RewrittenOrphanCase> {
protected:
    // Appends to the key journal a record for `file` with the digests `text`
    // and `header`, then cuts `cut` bytes off its end or flips the lowest bit
    // of its last byte.
    void AppendKeyRecord(const std::string& file, const std::string& text, const std::string& header,
                         std::size_t cut = 0, bool flip = false)
    {
        using archive_bytes::Text;
        ASSERT_TRUE(StateJournal(File("msgkeys.tmp")).Append(Text(file) + Text(text) + Text(header)));
        const std::string journal = File("msgkeys.tmp.journal");
        std::string bytes = ReadTextFile(journal);
        bytes.resize(bytes.size() - cut);
        if (flip)
            bytes.back() = static_cast<char>(bytes.back() ^ 1);
        WriteTextFile(journal, bytes);
    }
};

TEST_P(RewrittenOrphanTest, LeftOverFileIsKeyedAsFetched)
{
    const RewrittenOrphanCase& c = GetParam();
    StartServer();
    FakePop3 pop({
        {"u1", "From: Scanner <scan@office.example>\r\nTo: User@Corp.Example\r\nSubject: scan\r\n"
               "Message-ID: <1.scanner@office.example>\r\n\r\npage 1\r\n"},
        {"u2", "From: Copier <copier@office.example>\r\nTo: User@Corp.Example\r\nSubject: copy\r\n\r\npage 2\r\n"},
    });
    POP3_IMAP_Properties account = KeepingAccountOn(pop);
    cycle.FromReplacements = {{"copier@office.example", "Office Copier"}};

    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), 2U);
    std::multiset<std::string> leftBehind;
    for (const auto& message : QueuedMessages(cycle.m_Queue))
        leftBehind.insert(ReadTextFile(message->FilePath()));
    const std::string first = cycle.m_Queue.Load(0)->GetFileName();
    const std::string zeros(64, '0');
    switch (c.tail) {
    case KeyJournalTail::None:
        break;
    case KeyJournalTail::CutShort:
        AppendKeyRecord(first, zeros, zeros, 5);
        break;
    case KeyJournalTail::FlippedBit:
        AppendKeyRecord(first, zeros, zeros, 0, true);
        break;
    case KeyJournalTail::Forged:
        AppendKeyRecord(first, zeros + " done=user@corp.example", zeros);
        break;
    }
    // The kill: neither the queue nor the UID records were saved.
    cycle.ClearMessageQueue();
    cycle.m_DownloadedUids.clear();

    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 2U);
    cycle.DeliverQueue();
    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), 2U) << "fetched again";
    cycle.DeliverQueue();

    std::multiset<std::string> delivered;
    for (const ScriptedSmtpMail& mail : Mails(EndedSessions(*server, cycle.log)))
        delivered.insert(mail.data);
    EXPECT_EQ(delivered, leftBehind) << ::testing::PrintToString(cycle.log);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

INSTANTIATE_TEST_SUITE_P(Journals, RewrittenOrphanTest, testing::ValuesIn(kRewrittenOrphanCases),
                         [](const testing::TestParamInfo<RewrittenOrphanCase>& param) { return param.param.name; });

// Two mails without a Message-ID that share their header block and differ in
// their body are two mails: each is delivered once, from a server with or
// without UIDs, whether the keep rule deletes them or keeps them (then the
// next connection knows both and fetches neither again).
struct HeaderTwinCase {
    const char* name;
    bool uidl;
    int keep; // Leave_Mail_on_Host
};

constexpr HeaderTwinCase kHeaderTwinCases[] = {
    {"WithUidsDeleted", true, 0},
    {"WithoutUidsDeleted", false, 0},
    {"WithUidsKept", true, 1},
    {"WithoutUidsKept", false, 1},
};

class HeaderTwinTest : public DeliveryTest, public testing::WithParamInterface<HeaderTwinCase> {};

TEST_P(HeaderTwinTest, BothAreDeliveredOnce)
{
    const HeaderTwinCase& c = GetParam();
    StartServer();
    const std::string head = "From: Sender <sender@outside.example>\r\nTo: User@Corp.Example\r\n"
                             "Subject: scan\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
    FakePop3 pop({{"u3", head + "page 3\r\n"}, {"u4", head + "page 4\r\n"}});
    pop.refuseUidl = !c.uidl;
    POP3_IMAP_Properties account = KeepingAccountOn(pop);
    account.Leave_Mail_on_Host = c.keep;

    for (int connection = 0; connection < 2; ++connection) {
        cycle.DownloadAccount(account);
        cycle.DeliverQueue();
    }

    std::multiset<std::string> bodies;
    for (const ScriptedSmtpMail& mail : Mails(EndedSessions(*server, cycle.log)))
        bodies.insert(mail.data.substr(mail.data.find("\r\n\r\n") + 4));
    EXPECT_EQ(bodies, (std::multiset<std::string>{"page 3\r\n", "page 4\r\n"})) << ::testing::PrintToString(cycle.log);
    EXPECT_EQ(pop.mails.size(), c.keep == 0 ? 0U : 2U);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, HeaderTwinTest, testing::ValuesIn(kHeaderTwinCases),
                         [](const testing::TestParamInfo<HeaderTwinCase>& param) { return param.param.name; });

// After the upgrade from the release that recorded mails of a server without
// UIDs by their header block: that release delivered the first of two mails
// that share a header block and took the second for a copy. Its records name
// the first alone: the second is delivered now, once, and stays on the server
// as long as the keep rule says, counted from now; the first goes once the
// record's days are over and it names that mail alone.
struct HeaderKeyUpgradeCase {
    const char* name;
    int keep;                 // Leave_Mail_on_Host
    std::size_t leftAtTheEnd; // mails on the server after the second connection
};

constexpr HeaderKeyUpgradeCase kHeaderKeyUpgradeCases[] = {
    {"KeptForDaysPastThem", 2, 1},
    {"KeptForever", 1, 2},
};

class HeaderKeyUpgradeTest : public DeliveryTest, public testing::WithParamInterface<HeaderKeyUpgradeCase> {};

TEST_P(HeaderKeyUpgradeTest, TheSecondTwinIsDeliveredOnceAndNeverDeletedUndelivered)
{
    const HeaderKeyUpgradeCase& c = GetParam();
    StartServer();
    const std::string header = "From: Sender <sender@outside.example>\r\nTo: User@Corp.Example\r\nSubject: scan\r\n";
    const std::string headerKey = "HEADER-SHA256 " + platform::Sha256Hex(header);
    FakePop3 pop({{"u3", header + "\r\npage 3\r\n"}, {"u4", header + "\r\npage 4\r\n"}});
    pop.refuseUidl = true;
    POP3_IMAP_Properties account = KeepingAccountOn(pop);
    account.Leave_Mail_on_Host = c.keep;
    account.Leave_Mail_on_Host_days = 7;
    // What the old release recorded ten days ago for the first twin.
    const std::time_t recorded = m_Now - 10 * 24 * 3600;
    cycle.m_DownloadedUids.push_back(cUID_Downloaded{"127.0.0.1!alice!" + headerKey, recorded, false});
    cycle.m_SentIds.push_back(cMessage_Sent{headerKey, recorded, "user@corp.example", "scan"});

    for (int connection = 0; connection < 2; ++connection) {
        cycle.DownloadAccount(account);
        cycle.DeliverQueue();
        EXPECT_EQ(pop.mails.size(), connection == 0 ? 2U : c.leftAtTheEnd) << "connection " << connection;
    }

    std::multiset<std::string> bodies;
    for (const ScriptedSmtpMail& mail : Mails(EndedSessions(*server, cycle.log)))
        bodies.insert(mail.data.substr(mail.data.find("\r\n\r\n") + 4));
    EXPECT_EQ(bodies, (std::multiset<std::string>{"page 4\r\n"})) << ::testing::PrintToString(cycle.log);
    ASSERT_FALSE(pop.mails.empty());
    EXPECT_EQ(pop.mails.back().uid, "u4");
    EXPECT_TRUE(cycle.m_Queue.empty());
}

INSTANTIATE_TEST_SUITE_P(KeepRules, HeaderKeyUpgradeTest, testing::ValuesIn(kHeaderKeyUpgradeCases),
                         [](const testing::TestParamInfo<HeaderKeyUpgradeCase>& param) { return param.param.name; });

// Records written before mails were keyed by their text name a mail without
// a Message-ID by its header: such a mail is neither fetched as new from a
// server without UIDs nor delivered again.
TEST_F(DeliveryTest, RecordsByTheHeaderKeyStillKnowTheirMails)
{
    StartServer();
    const std::string header = "From: Sender <sender@outside.example>\r\nTo: User@Corp.Example\r\nSubject: scan\r\n";
    const std::string headerKey = "HEADER-SHA256 " + platform::Sha256Hex(header);
    FakePop3 pop({{"u1", header + "Status: RO\r\n\r\npage 1\r\n"}});
    POP3_IMAP_Properties account = KeepingAccountOn(pop);

    pop.refuseUidl = true;
    cycle.m_DownloadedUids.push_back(cUID_Downloaded{"127.0.0.1!alice!" + headerKey, m_Now, false});
    cycle.DownloadAccount(account);
    EXPECT_TRUE(cycle.m_Queue.empty()) << "known by its UID record";

    pop.refuseUidl = false;
    cycle.DownloadAccount(account);
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    // As a delivery before the upgrade recorded it.
    cycle.m_SentIds.push_back(cMessage_Sent{headerKey, m_Now, "user@corp.example", cycle.m_Queue.Load(0)->m_Subject});
    cycle.DeliverQueue();
    EXPECT_TRUE(Mails(EndedSessions(*server, cycle.log)).empty()) << "known by its sent record";
    EXPECT_TRUE(cycle.Logged("already sent to user@corp.example")) << ::testing::PrintToString(cycle.log);
}

TEST_F(DeliveryTest, SenderThatNoEnvelopeCanCarryIsReplacedAsAMissingOne)
{
    StartServer();
    Queue(TestMail("junk", "User@Corp.Example", "Junk <a\"b c\"d@outside.example>"));
    Queue(TestMail("quoted", "User@Corp.Example", "<\"@\"@outside.example>"));
    cycle.DeliverQueue();
    const std::vector<ScriptedSmtpMail> mails = Mails(server->Sessions(1));
    ASSERT_EQ(mails.size(), 2U);
    EXPECT_EQ(mails[0].from, " <unknown-sender@zelmor.example>");
    EXPECT_EQ(mails[1].from, " <\"@\"@outside.example>");
    EXPECT_TRUE(cycle.Logged("-> replaced sender with \"unknown-sender@zelmor.example\"."));
}

TEST_F(DeliveryTest, TooLargeMailIsCopiedLoggedAndNotifiedInTheNextCycle)
{
    cycle.inform_postmaster_badmail = true;
    StartServerAnswering(".", "552 4.3.1 Message size exceeds limit\r\n");
    const cMessage& message = Queue(TestMail("m1"));
    const std::string name = message.GetFileName();
    const std::string bytes = ReadTextFile(File(name));
    std::string eml = name;
    eml.replace(eml.find(".msg"), 4, ".eml");

    cycle.DeliverQueue();

    EXPECT_EQ(ReadTextFile(File("toolarge/" + eml)), bytes);
    EXPECT_TRUE(cycle.Logged("ERROR: Exchange refused to accept this email because it was too large. Message was "
                             "stored under " +
                             cycle.ProgramFolder() + "toolarge/" + eml + "."));
    // The size notice waits in the queue: no reaction asked for another connection.
    EXPECT_EQ(server->Sessions(1).size(), 1U);
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    EXPECT_NE(ReadTextFile(cycle.m_Queue.Load(0)->FilePath())
                  .find("\r\nZelmor moved the email into the toolarge folder as the file " + cycle.ProgramFolder() +
                        "toolarge/" + eml + ".\r\n"),
              std::string::npos);
}

TEST_F(DeliveryTest, FailedCopyKeepsTheMailQueued)
{
    cycle.React_on_Exchange_Err2 = 2;
    WriteTextFile(File("badmail"), "a file where the folder should be");
    StartServerAnswering(".", kSpam);
    const cMessage& message = Queue(TestMail("m1"));
    const std::string name = message.GetFileName();

    cycle.DeliverQueue();

    EXPECT_TRUE(Queued(name));
    EXPECT_TRUE(std::filesystem::exists(File(name)));
    EXPECT_TRUE(
        cycle.Logged("ERROR: " + name + " could not be copied into the folder badmail - the mail stays queued."));
}

TEST_F(DeliveryTest, RerouteTagsTheSubjectAndSendsToThePostmasterInTheNextConnection)
{
    cycle.React_on_Exchange_Err1 = 3;
    cycle.RerouteSubjectTag = "[unknown]";
    StartServerRefusingFirst([](const std::string& command, const Session&) { return command.rfind("RCPT", 0) == 0; },
                             kUserUnknown);
    Queue(TestMail("m1"));

    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(CountCommands(sessions[0], "RSET"), 1);
    ASSERT_EQ(sessions[1].mails.size(), 1U);
    const ScriptedSmtpMail& mail = sessions[1].mails[0];
    EXPECT_EQ(mail.recipients, std::vector<std::string>{std::string(" ") + kPostmaster});
    EXPECT_NE(mail.data.find("Subject: [unknown] test mail\r\n"), std::string::npos) << mail.data;
    EXPECT_NE(mail.data.find("X-ZELMOR-TARGETADDRESS: postmaster@corp.example\r\n"), std::string::npos);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, UnknownRecipientInTheDirectoryIsReroutedBeforeRcpt)
{
    cycle.m_Directory.addressExists = [](const std::string& address) { return address != "user@corp.example"; };
    StartServer();
    Queue(TestMail("m1"), [](cMessage& message) {
        message.m_bRerouteUnknown = true;
        message.m_RerouteUnknownTo = "Helpdesk@Corp.Example";
    });

    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    ASSERT_EQ(sessions[0].mails.size(), 1U);
    EXPECT_EQ(sessions[0].mails[0].recipients, std::vector<std::string>{" <helpdesk@corp.example>"});
    EXPECT_NE(sessions[0].mails[0].data.find("X-ZELMOR-REROUTE: Unknown recipient user@corp.example\r\n"),
              std::string::npos);
    EXPECT_TRUE(cycle.Logged("... to unknown user@corp.example is rerouted to Helpdesk@Corp.Example\n"));
}

// The directory is asked about each recipient once per attempt, in the order
// of the mails, with pipelining as without it, whatever the server answers to
// the end of the mail before: the answers taken for an envelope sent with the
// end of the mail before are not asked for again.
TEST_F(DeliveryTest, DirectoryIsAskedOnceForEachRecipientInTheOrderOfTheMails)
{
    struct Case {
        const char* name;
        bool rerouteUnknown;
        bool mailboxCheck;
        const char* firstEnd; // the reply to the end of the first mail's text
    };
    const Case cases[] = {
        {"unknown recipients rerouted", true, false, "250 2.0.0 queued\r\n"},
        {"unknown recipients rerouted, first end refused for now", true, false, "451 4.3.0 Try again later\r\n"},
        {"mailboxes checked", false, true, "250 2.0.0 queued\r\n"},
        {"mailboxes checked, first end refused for now", false, true, "451 4.3.0 Try again later\r\n"},
    };
    for (const Case& c : cases) {
        for (const bool pipelining : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pipelining ? ", pipelining" : ""));
            cycle.m_Queue.clear();
            cycle.m_SentIds.clear();
            cycle.JustIgnoreIfMailboxDoesntExist = c.mailboxCheck;
            std::vector<std::string> questions;
            // The second mail's recipient is unknown: it is rerouted to the postmaster.
            cycle.m_Directory = {[&](const std::string& address) {
                                     questions.push_back("address " + address);
                                     return address != "u1@corp.example";
                                 },
                                 [&](const std::string& address) {
                                     questions.push_back("mailbox " + address);
                                     return true;
                                 }};
            StartServer([&](const std::string& command, const Session& session) -> std::string {
                if (command == "." && session.mails.empty())
                    return c.firstEnd;
                if (!pipelining && command.starts_with("EHLO"))
                    return "250-scripted\r\n250 8BITMIME\r\n";
                return ScriptedSmtpServer::PipeliningReply(command, session);
            });
            std::vector<std::string> expected;
            for (int i = 0; i < 3; ++i) {
                const std::string address = "u" + std::to_string(i) + "@corp.example";
                Queue(TestMail("m" + std::to_string(i), address),
                      [&](cMessage& message) { message.m_bRerouteUnknown = c.rerouteUnknown; });
                expected.push_back((c.rerouteUnknown ? "address " : "mailbox ") + address);
            }

            cycle.DeliverQueue();

            EXPECT_EQ(questions, expected);
            const std::vector<Session> sessions = server->Sessions(1);
            EXPECT_EQ(Mails(sessions).size(), 3U);
            EXPECT_EQ(sessions[0].commandsBehindEnd > 0, pipelining) << "the next envelope went with the end";
        }
    }
}

// ---- Connections ---------------------------------------------------------------------------

TEST_F(DeliveryTest, HundredTwentyMessagesTakeConnectionsOfFiftyFiftyAndTwenty)
{
    cycle.HELO_Domain.clear(); // greets with the neutral default name
    // Without and with pipelining: the envelope of the 51st mail does not go
    // behind the text of the 50th.
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelining" : "one command at a time");
        cycle.log.clear();
        cycle.m_SentIds.clear();
        if (pipelining)
            StartServer(ScriptedSmtpServer::PipeliningReply);
        else
            StartServer();
        const std::vector<std::string> names = QueueMails(120);

        cycle.DeliverQueue();

        const std::vector<Session> sessions = server->Sessions(3);
        ASSERT_EQ(sessions.size(), 3U);
        const std::size_t expected[] = {50, 50, 20};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sessions[i].mails.size(), expected[i]);
            EXPECT_EQ(CountCommands(sessions[i], pipelining ? "EHLO zelmor.example" : "HELO zelmor.example"), 1);
            EXPECT_EQ(CountCommands(sessions[i], "MAIL"), static_cast<int>(expected[i]));
            EXPECT_EQ(sessions[i].quit, i == 2) << "only the last connection ends with QUIT";
        }
        EXPECT_TRUE(cycle.m_Queue.empty());
        for (const std::string& name : names)
            EXPECT_FALSE(std::filesystem::exists(File(name)));
        EXPECT_FALSE(cycle.Logged("failed"));
        EXPECT_EQ(cycle.m_SentIds.size(), 120U);
    }
}

// A mail loop ends the connection after the mail, whose reply comes after the
// next mail's envelope was sent behind its text: the connection closes with
// that mail's text not begun, which the server drops. The next connection
// hands that mail over once, and only then logs it.
TEST_F(DeliveryTest, ConnectionEndingAfterAMailLeavesTheEnvelopeSentBehindIt)
{
    StartServer([connection = 0](const std::string& command, const Session& session) mutable -> std::string {
        if (command.empty())
            ++connection;
        if (connection == 1 && command == "." && session.mails.empty())
            return "554 5.4.6 Hop count exceeded - possible mail loop\r\n";
        return ScriptedSmtpServer::PipeliningReply(command, session);
    });
    QueueMails(2);

    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(CountCommands(sessions[0], "MAIL FROM: <sender@"), 2) << "the next envelope went behind the text";
    ASSERT_EQ(sessions[0].mails.size(), 1U);
    EXPECT_NE(sessions[0].mails[0].data.find("Body of m0"), std::string::npos);
    int handedOver = 0;
    for (const ScriptedSmtpMail& mail : Mails(sessions))
        handedOver += mail.data.find("Body of m1") != std::string::npos ? 1 : 0;
    EXPECT_EQ(handedOver, 1);
    EXPECT_TRUE(cycle.m_Queue.empty());
    // Nothing of the next mail is logged before the next connection.
    const auto loop = std::find_if(cycle.log.begin(), cycle.log.end(),
                                   [](const std::string& line) { return line.find("Hop count") != std::string::npos; });
    ASSERT_NE(loop, cycle.log.end());
    EXPECT_EQ(std::count_if(cycle.log.begin(), cycle.log.end(),
                            [](const std::string& line) { return line == "... is forwarded to user@corp.example\n"; }),
              2);
    const auto next = std::find_if(loop, cycle.log.end(), [](const std::string& line) {
        return line.find("Mail from") != std::string::npos || line.find("triggered") != std::string::npos;
    });
    ASSERT_NE(next, cycle.log.end());
    EXPECT_NE(next->find("triggered"), std::string::npos) << *next;
}

// A server that reads a mail's text as OpenSMTPD does: a text line longer
// than kMaxTextLine gets `refusal` ("" for none) and the connection is
// closed at once, whatever is still on its way; other mails are taken. With
// `dropEveryText` it does so at the first text line of every mail. It runs
// on the test thread's loop, so it reads while the client waits or writes.
class LineLimitServer {
public:
    static constexpr std::size_t kMaxTextLine = 1000;

    explicit LineLimitServer(std::string refusal, bool dropEveryText = false)
        : m_Refusal(std::move(refusal)), m_bDropEveryText(dropEveryText),
          m_Server("220 limited ESMTP\r\n", [this](const std::string& line) { Answer(line); })
    {
    }

    unsigned Port() const { return m_Server.Port(); }
    int Connections() const { return m_Server.connections; }

    // The first body line of each mail taken, and the DATA commands of every connection.
    std::vector<std::string> taken;
    int dataCommands = 0;

private:
    void Answer(const std::string& line)
    {
        if (m_bInText) {
            if (line == ".") {
                m_bInText = false;
                const std::size_t body = m_Text.find("\r\n\r\n") + 4;
                taken.push_back(m_Text.substr(body, m_Text.find("\r\n", body) - body));
                m_Server.Send("250 2.0.0 queued\r\n");
            } else if (line.size() > kMaxTextLine || m_bDropEveryText) {
                m_bInText = false;
                m_Server.Send(m_Refusal);
                m_Server.Close();
            } else {
                m_Text += line + "\r\n";
            }
            return;
        }
        if (line.starts_with("EHLO")) {
            m_Server.Send("250-limited\r\n250 8BITMIME\r\n");
        } else if (line == "DATA") {
            ++dataCommands;
            m_bInText = true;
            m_Text.clear();
            m_Server.Send("354 go ahead\r\n");
        } else if (line == "QUIT") {
            m_Server.Send("221 bye\r\n");
        } else {
            m_Server.Send("250 ok\r\n");
        }
    }

    std::string m_Refusal;
    bool m_bDropEveryText;
    bool m_bInText = false;
    std::string m_Text;
    ScriptedMailServer m_Server; // last: it calls Answer
};

// True when a log line that says the transfer finished is followed by one that says it failed.
bool FinishedThenFailed(const std::vector<std::string>& log)
{
    for (std::size_t i = 0; i + 1 < log.size(); ++i)
        if (log[i].find("finished") != std::string::npos && log[i + 1].find("failed") != std::string::npos)
            return true;
    return false;
}

// A server that closes the connection in the middle of one mail of several:
// that mail is counted as its reply says, or waits for the next cycle when
// the server said nothing; it is not sent again in this cycle; the others go
// over a new connection in the same cycle, and the log says what happened.
TEST_F(DeliveryTest, ServerClosingInTheMiddleOfOneMailLeavesTheOthersToANewConnection)
{
    struct Case {
        const char* name;
        const char* refusal;
        std::size_t linesAfter; // 1 KB lines behind the long one: more than the socket buffers hold breaks the send
        int refusedCycles;
        std::vector<std::string> logged;
    };
    const std::string lineTooLong = "500 5.0.0 Line too long";
    const Case cases[] = {
        {"refused after the whole text went out",
         "500 5.0.0 Line too long\r\n",
         1,
         1,
         {"after the data / end-of-mail marker: " + lineTooLong, "-> refused permanently in 1 of 3 mail cycles"}},
        {"refused while the text goes out",
         "500 5.0.0 Line too long\r\n",
         32 * 1024,
         1,
         {"closed the connection during the transfer of", "after the data / end-of-mail marker: " + lineTooLong,
          "-> refused permanently in 1 of 3 mail cycles"}},
        {"closed without a word",
         "",
         1,
         0,
         {"closed the connection during the transfer of", "-> will retry delivery in next mail cycle."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.log.clear();
        cycle.m_Queue.clear();
        cycle.m_SentIds.clear();
        LineLimitServer limited(c.refusal);
        cycle.Port = static_cast<int>(limited.Port());
        Queue(TestMail("m0"));
        std::string text = TestMail("long");
        text += std::string(100'000, 'x') + "\r\n";
        for (std::size_t i = 0; i < c.linesAfter; ++i)
            text += std::string(1022, 'y') + "\r\n";
        const std::string longMail = Queue(text).GetFileName();
        Queue(TestMail("m2"));
        Queue(TestMail("m3"));

        cycle.DeliverQueue();

        EXPECT_EQ(limited.Connections(), 2);
        // The mail whose envelope found the connection closed may go behind the other.
        std::sort(limited.taken.begin(), limited.taken.end());
        EXPECT_EQ(limited.taken, (std::vector<std::string>{"Body of m0", "Body of m2", "Body of m3"}));
        EXPECT_EQ(limited.dataCommands, 4) << "the long mail's text went out once";
        ASSERT_EQ(cycle.m_Queue.size(), 1U);
        const std::unique_ptr<cMessage> left = cycle.m_Queue.Load(0);
        EXPECT_EQ(left->GetFileName(), longMail);
        EXPECT_EQ(DeliveryState::Of(*left).refusedCycles, c.refusedCycles);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(cycle.Logged(line)) << line;
        EXPECT_TRUE(cycle.Logged("-> the other mails follow over a new connection."));
        EXPECT_FALSE(cycle.Logged("message size limit"));
        EXPECT_FALSE(FinishedThenFailed(cycle.log));
        if (HasFailure())
            for (const std::string& line : cycle.log)
                std::cout << "log: " << line << "\n";
    }
}

// A server that drops every connection in the middle of each mail: each mail
// is sent once in the cycle, and the cycle's cap on connections still ends it.
TEST_F(DeliveryTest, ServerDroppingEveryConnectionIsBoundedPerMailAndByTheConnectionCap)
{
    LineLimitServer dropping("", /*dropEveryText=*/true);
    cycle.Port = static_cast<int>(dropping.Port());
    QueueMails(105);

    cycle.DeliverQueue();

    EXPECT_EQ(dropping.Connections(), 100);
    EXPECT_EQ(dropping.dataCommands, 100) << "no mail's text twice";
    EXPECT_TRUE(dropping.taken.empty());
    EXPECT_EQ(cycle.m_Queue.size(), 105U);
}

TEST_F(DeliveryTest, VoidServerDropsTheQueueWithoutConnecting)
{
    cycle.Server = "VOID";
    const std::vector<std::string> names = QueueMails(3);

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.Logged("Exchange is VOID - dropping all downloaded messages"));
    EXPECT_TRUE(cycle.m_Queue.empty());
    for (const std::string& name : names)
        EXPECT_FALSE(std::filesystem::exists(File(name)));
}

TEST_F(DeliveryTest, MissingServerAndRefusedGreetingLeaveTheQueue)
{
    cycle.Server.clear();
    Queue(TestMail("m1"));
    cycle.DeliverQueue();
    EXPECT_TRUE(cycle.Logged("Mail transfer to Exchange failed, reason: No Exchange/SMTP-Server defined"));
    EXPECT_EQ(cycle.warnings.size(), 1U);

    cycle.Server = "127.0.0.1";
    StartServerAnswering("", "421 4.3.2 Service not available\r\n");
    cycle.DeliverQueue();
    EXPECT_TRUE(cycle.Logged("Exchange did not answer. [421 4.3.2 Service not available]"));
    EXPECT_EQ(cycle.m_Queue.size(), 1U);
}

TEST_F(DeliveryTest, AutomaticSourceAddressIsProbedWhenItCannotBeUsed)
{
    cycle.Internal_source_IP = "Automatic";
    cycle.AutoInternalAddress = "192.0.2.1"; // no address of this machine
    cycle.LocalAddresses = {"Default", "Automatic", "192.0.2.1", "127.0.0.1"};
    StartServer();
    Queue(TestMail("m1"));

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.Logged("Warning: Usage of local IP 192.0.2.1 not possible. Using 127.0.0.1 instead."));
    EXPECT_EQ(cycle.AutoInternalAddress, "127.0.0.1");
    EXPECT_TRUE(cycle.m_Queue.empty());
}

// A source address the machine does not hold is named with its setting; the
// server is not blamed and the mail stays queued.
TEST_F(DeliveryTest, UnusableSourceAddressIsNamedWithItsSetting)
{
    cycle.Internal_source_IP = "192.0.2.1"; // no address of this machine
    StartServer();
    Queue(TestMail("m1"));

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.Logged("Advanced\\Internal_source_IP names the local address 192.0.2.1, which cannot be used "
                             "here (Cannot assign requested address): no connection to 127.0.0.1 is made."));
    EXPECT_FALSE(cycle.Logged("check IP port 25"));
    EXPECT_EQ(cycle.m_Queue.size(), 1U);
    EXPECT_TRUE(server->Sessions().empty());
}

TEST_F(DeliveryTest, AcceptedMessageIsNotSentAgainAfterTheConnectionBreaks)
{
    // The server takes the first mail, then drops the connection at the next MAIL FROM.
    StartServer([](const std::string& command, const Session& session) -> std::string {
        if (command.rfind("MAIL", 0) == 0 && !session.mails.empty())
            return "";
        return ScriptedSmtpServer::DefaultReply(command);
    });
    const std::string first = Queue(TestMail("m1")).GetFileName();
    const std::string second = Queue(TestMail("m2")).GetFileName();

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.Logged("Mail transfer to Exchange failed"));
    EXPECT_FALSE(Queued(first));
    EXPECT_FALSE(std::filesystem::exists(File(first)));
    ASSERT_EQ(cycle.m_SentIds.size(), 2U);
    EXPECT_EQ(cycle.m_SentIds[0].m_MessageId, "<m1@outside.example> ");

    // The next connection of the same cycle sends the second mail only.
    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    ASSERT_EQ(sessions[1].mails.size(), 1U);
    EXPECT_NE(sessions[1].mails[0].data.find("Body of m2"), std::string::npos);
    EXPECT_FALSE(Queued(second));
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, ProcessKilledRightAfterTheServerAcceptedSendsNothingAgain)
{
    // The delivery runs in a child process, which the server kills at the
    // next MAIL FROM after it took the first mail: the journals have not been
    // flushed, the connection has not ended, the file may still be there.
    std::atomic<pid_t> child = 0;
    StartServer([&child](const std::string& command, const Session& session) -> std::string {
        if (command.rfind("MAIL", 0) == 0 && !session.mails.empty() && child.load() > 0) {
            kill(child.load(), SIGKILL);
            return "";
        }
        return ScriptedSmtpServer::DefaultReply(command);
    });
    const std::vector<std::string> names = QueueMails(2);
    cycle.SaveMessageQueue();

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        cycle.DeliverQueue();
        _exit(3); // not killed: the test fails below
    }
    child = pid;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // A new process: the state comes from the files alone.
    cycle.ClearMessageQueue();
    cycle.ClearSentIds();
    cycle.LoadSentIds();
    cycle.LoadMessageQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    EXPECT_EQ(cycle.m_Queue.Load(0)->GetFileName(), names[1]);
    EXPECT_FALSE(std::filesystem::exists(File(names[0])));
    ASSERT_EQ(cycle.m_SentIds.size(), 1U);
    EXPECT_EQ(cycle.m_SentIds[0].m_MessageId, "<m0@outside.example> ");

    cycle.DeliverQueue();
    const std::vector<ScriptedSmtpMail> mails = Mails(server->Sessions(2));
    ASSERT_EQ(mails.size(), 2U);
    EXPECT_NE(mails[0].data.find("Body of m0"), std::string::npos);
    EXPECT_NE(mails[1].data.find("Body of m1"), std::string::npos);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, MessageHandedOverWhenTheConnectionFailsMovesToTheEnd)
{
    StartServerAnswering(".", "");
    const std::string first = Queue(TestMail("m1")).GetFileName();
    const std::string second = Queue(TestMail("m2")).GetFileName();

    cycle.DeliverQueue();

    ASSERT_EQ(cycle.m_Queue.size(), 2U);
    EXPECT_EQ(cycle.m_Queue.Load(0)->GetFileName(), second);
    EXPECT_EQ(cycle.m_Queue.Load(1)->GetFileName(), first);
    EXPECT_TRUE(std::filesystem::exists(File(first)));
}

TEST_F(DeliveryTest, MissingFileIsReplacedByANotificationDeliveredInTheSameConnection)
{
    StartServer();
    const cMessage& message = Queue(TestMail("m1"));
    const std::string name = message.GetFileName();
    std::filesystem::remove(File(name));

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.Logged("Mail transfer to Exchange failed, reason: Messagefile " + name + " could not be opened"));
    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    ASSERT_EQ(sessions[0].mails.size(), 1U);
    EXPECT_EQ(sessions[0].mails[0].recipients, std::vector<std::string>{std::string(" ") + kPostmaster});
    EXPECT_NE(sessions[0].mails[0].data.find("While downloading an email to the message file " + name + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, FileGoneAfterItsEnvelopeWentAheadIsReplacedByANotificationToThePostmaster)
{
    // The second mail's envelope goes out with the end of the first; its file
    // goes when the server has that end, before the walk comes to the mail.
    std::string gone;
    StartServer([&gone](const std::string& command, const Session& session) -> std::string {
        if (command == ".")
            std::filesystem::remove(gone);
        return ScriptedSmtpServer::PipeliningReply(command, session);
    });
    Queue(TestMail("m1"));
    const std::string name = Queue(TestMail("m2", "Other@Corp.Example")).GetFileName();
    gone = File(name);

    cycle.DeliverQueue();
    // The notification's envelope is not the one sent ahead, whose recipient
    // the server took: that connection ends without a text for it.
    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.Logged("Mail transfer to Exchange failed, reason: Messagefile " + name + " could not be opened"));
    const std::vector<ScriptedSmtpMail> mails = Mails(server->Sessions(2));
    ASSERT_EQ(mails.size(), 2U);
    EXPECT_NE(mails[0].data.find("Body of m1"), std::string::npos);
    // The notification takes the lost mail's place, with its own envelope.
    EXPECT_EQ(mails[1].recipients, std::vector<std::string>{std::string(" ") + kPostmaster});
    EXPECT_NE(mails[1].data.find("While downloading an email to the message file " + name + "\r\n"), std::string::npos);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, MultiLineRepliesAreReadToTheirLastLineEverywhere)
{
    // Every reply has continuation lines; an RSET inside the recipient loop
    // (sender refused at the first recipient) must leave the next message's
    // dialogue in step.
    StartServer([](const std::string& command, const Session& session) -> std::string {
        std::string reply = ScriptedSmtpServer::DefaultReply(command);
        if (command.rfind("RCPT", 0) == 0 && session.mails.empty() && command.find("first@") != std::string::npos)
            reply = kSenderDomainUnknown;
        if (command.rfind("RSET", 0) == 0)
            reply = "250 reset\r\n";
        const std::string code = reply.substr(0, 3);
        return code + "-first line\r\n" + code + "-second line\r\n" + reply;
    });
    cycle.React_on_Exchange_Err2 = 0;
    const std::string refused = Queue(TestMail("m1", "first@corp.example, second@corp.example")).GetFileName();
    Queue(TestMail("m2"));

    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_TRUE(sessions[0].quit);
    EXPECT_FALSE(cycle.Logged("failed"));
    // The refused message sent no further RCPT TO and no data; the second went through.
    EXPECT_EQ(CountCommands(sessions[0], "RCPT TO: <second@"), 0);
    ASSERT_EQ(sessions[0].mails.size(), 1U);
    EXPECT_NE(sessions[0].mails[0].data.find("Body of m2"), std::string::npos);
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    EXPECT_EQ(cycle.m_Queue.Load(0)->GetFileName(), refused);
}

TEST_F(DeliveryTest, ReplyBeforeTheDataEndsTheConnectionAndKeepsTheMail)
{
    // Taken for the reply to the end, the early 250 would drop the refused
    // mail from the queue.
    StartServer(ScriptedSmtpServer::ReplyBeforeTheData);
    const std::string name = Queue(TestMail("m1")).GetFileName();
    cycle.DeliverQueue();
    EXPECT_TRUE(Queued(name));
    EXPECT_TRUE(cycle.Logged("Exchange sent a reply before the email text (250 2.0.0 queued)"))
        << ::testing::PrintToString(cycle.log);
}

TEST_F(DeliveryTest, EndlessReplyAndInjectedLineBreakEndTheConnection)
{
    StartServer([](const std::string& command, const Session&) -> std::string {
        if (!command.empty())
            return ScriptedSmtpServer::DefaultReply(command);
        std::string greeting;
        for (int i = 0; i < SmtpClientSession::kMaxReplyLines + 5; ++i)
            greeting += "220-more\r\n";
        return greeting + "220 done\r\n";
    });
    Queue(TestMail("m1"));
    cycle.DeliverQueue();
    EXPECT_TRUE(
        cycle.Logged("Mail transfer to Exchange failed, reason: The reply of Exchange has more than 1000 lines."));
    EXPECT_EQ(cycle.m_Queue.size(), 1U);

    // A reroute address with a line break cannot add a command of its own.
    StartServer();
    cycle.m_Directory.addressExists = [](const std::string&) { return false; };
    std::unique_ptr<cMessage> first = cycle.m_Queue.Load(0);
    first->m_bRerouteUnknown = true;
    first->m_RerouteUnknownTo = "a@corp.example>\r\nRSET";
    cycle.m_Queue.Store(0, *first);
    cycle.DeliverQueue();
    EXPECT_TRUE(cycle.Logged("Command not sent: the RCPT TO command holds a line break."));
    EXPECT_EQ(CountCommands(server->Sessions(1).at(0), "rset"), 0);
    EXPECT_EQ(CountCommands(server->Sessions(1).at(0), "RSET"), 0);
}

// ---- Recipients ----------------------------------------------------------------------------

TEST_F(DeliveryTest, DuplicateCheckComparesTranslatedRecipients)
{
    cycle.Exchanged_Domains = {{"Corp.Example", "new.example"}};
    StartServer();
    Queue(TestMail("m1", "User@corp.example, other@outside.example"));
    cycle.DeliverQueue();
    ASSERT_EQ(cycle.m_SentIds.size(), 1U);
    EXPECT_EQ(cycle.m_SentIds[0].m_Recipient, "user@new.example");

    // A second copy of the same mail: dropped without any SMTP command.
    const std::string copy = Queue(TestMail("m1", "user@CORP.example")).GetFileName();
    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[0].mails.at(0).recipients, std::vector<std::string>{" <user@new.example>"});
    EXPECT_EQ(CountCommands(sessions[1], "MAIL"), 0);
    EXPECT_TRUE(cycle.Logged("... same Message ID [<m1@outside.example> ] already sent to user@new.example - "
                             "dropping this copy."));
    EXPECT_FALSE(Queued(copy));
    EXPECT_FALSE(std::filesystem::exists(File(copy)));
}

// A mail for a fixed target gets its target header on every attempt; the
// record of its delivery still holds its id as the intake gave it, so a
// second copy of the same mail is dropped.
TEST_F(DeliveryTest, ACopyOfAMailForAFixedTargetIsNotSentAgain)
{
    StartServer();
    const auto asFetched = [](cMessage& m) {
        m.m_MessageId = CleanMessageId(m.m_MessageId);
        m.m_bDistribute = false;
        m.m_ForwardAllTo = "user@corp.example";
    };
    Queue(TestMail("m1"), asFetched);
    cycle.DeliverQueue();
    ASSERT_EQ(cycle.m_SentIds.size(), 1U);
    EXPECT_EQ(cycle.m_SentIds[0].m_MessageId, "<m1@outside.example>");

    Queue(TestMail("m1"), asFetched);
    cycle.DeliverQueue();
    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[0].mails.size(), 1U);
    EXPECT_EQ(CountCommands(sessions[1], "MAIL"), 0);
}

TEST_F(DeliveryTest, DuplicateCheckComparesReroutedRecipients)
{
    cycle.m_Directory.addressExists = [](const std::string& address) { return address != "user@corp.example"; };
    StartServer();
    for (int copy = 0; copy < 2; ++copy) {
        Queue(TestMail("m1"), [](cMessage& message) { message.m_bRerouteUnknown = true; });
        cycle.DeliverQueue();
    }

    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[0].mails.size(), 1U);
    EXPECT_EQ(sessions[1].mails.size(), 0U) << "the rerouted copy is not sent twice";
    EXPECT_EQ(CountCommands(sessions[1], "RCPT"), 0);
    EXPECT_EQ(CountCommands(sessions[1], "RSET"), 1);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, MailWithoutRecipientAndWithoutPostmasterIsKept)
{
    cycle.Postmaster.clear();
    StartServer();
    const std::string name = Queue(TestMail("m1", "someone@elsewhere.example")).GetFileName();

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.Logged("... has no local recipients. Forwarding to postmaster."));
    EXPECT_TRUE(cycle.Logged("ERROR: " + name + " has no local recipients and no postmaster address is set"));
    EXPECT_TRUE(Queued(name));
    EXPECT_TRUE(std::filesystem::exists(File(name)));
    EXPECT_EQ(CountCommands(server->Sessions(1).at(0), "MAIL"), 0);
}

// The size column shows the message file as it stands when the row is
// written: as sent, or with the export header that was added after the send.
TEST_F(DeliveryTest, StatisticsRowShowsTheSizeOfTheFileAsItStands)
{
    const std::string exportHeader = "X-VT-TransferState: 0\r\n";
    for (const bool exported : {false, true}) {
        std::filesystem::remove(File("mailstats.csv"));
        cycle.m_SentIds.clear(); // the same mail again is a new one here
        cycle.enable = exported;
        cycle.enable_Export = exported;
        StartServer();
        Queue(TestMail("m1"));

        cycle.DeliverQueue();

        ASSERT_TRUE(cycle.m_Queue.empty());
        const std::vector<ScriptedSmtpMail> mails = Mails(server->Sessions(1));
        ASSERT_EQ(mails.size(), 1U);
        const std::size_t sent = mails[0].data.size();
        const std::string rows = ReadTextFile(File("mailstats.csv"));
        const std::string row = rows.substr(rows.find("\r\n") + 2);
        std::vector<std::string> fields;
        for (std::size_t from = 0, comma = 0; comma != std::string::npos; from = comma + 1) {
            comma = row.find(',', from);
            fields.push_back(row.substr(from, comma - from));
        }
        ASSERT_EQ(fields.size(), 7U) << row;
        EXPECT_EQ(fields[6], "\"accepted\"\r\n") << row;
        if (exported) {
            EXPECT_GE(std::stoull(fields[3]), sent + exportHeader.size()) << row;
        } else {
            EXPECT_EQ(fields[3], std::to_string(sent)) << row;
        }
    }
}

// The "to" and "result" columns of the rows of "mailstats.csv", in order.
std::vector<std::string> StatisticsOutcomes(const std::string& path)
{
    std::vector<std::string> outcomes;
    std::istringstream rows(ReadTextFile(path));
    std::string row;
    std::getline(rows, row); // the header
    while (std::getline(rows, row)) {
        std::vector<std::string> fields;
        std::istringstream columns(row.substr(0, row.size() - 1)); // without the CR
        for (std::string field; std::getline(columns, field, ',');)
            fields.push_back(field);
        EXPECT_EQ(fields.size(), 7U) << row;
        if (fields.size() == 7)
            outcomes.push_back(fields[2] + " " + fields[6]);
    }
    return outcomes;
}

// One recipient accepts, one is unknown, one is refused for now: the rows
// and records say so, and the next cycle sends to the deferred one alone.
TEST_F(DeliveryTest, PartialAcceptanceRowsSayWhatHappenedToEachRecipient)
{
    StartServer([connection = 0](const std::string& command, const Session&) mutable -> std::string {
        if (command.empty())
            ++connection;
        if (command.rfind("RCPT TO: <first@", 0) == 0)
            return kUserUnknown;
        if (command.rfind("RCPT TO: <second@", 0) == 0 && connection == 1)
            return "450 4.2.1 <second@corp.example> is temporarily unavailable, try later\r\n";
        return ScriptedSmtpServer::DefaultReply(command);
    });
    Queue(TestMail("m1", "User@Corp.Example, first@corp.example, second@corp.example"));

    cycle.DeliverQueue();
    ASSERT_EQ(cycle.m_Queue.size(), 1U);
    cycle.SaveMessageQueue();
    cycle.ClearMessageQueue();
    cycle.LoadMessageQueue();
    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    ASSERT_EQ(sessions[0].mails.size(), 1U);
    EXPECT_EQ(sessions[0].mails[0].recipients, std::vector<std::string>{" <user@corp.example>"});
    ASSERT_EQ(sessions[1].mails.size(), 1U);
    EXPECT_EQ(sessions[1].mails[0].recipients, std::vector<std::string>{" <second@corp.example>"});
    EXPECT_EQ(CountCommands(sessions[1], "RCPT"), 1) << "the others had their outcome";
    EXPECT_TRUE(cycle.m_Queue.empty());
    EXPECT_FALSE(std::filesystem::exists(File("badmail")));
    ASSERT_EQ(cycle.m_SentIds.size(), 2U);
    EXPECT_EQ(cycle.m_SentIds[0].m_Recipient, "user@corp.example");
    EXPECT_EQ(cycle.m_SentIds[1].m_Recipient, "second@corp.example");

    EXPECT_EQ(StatisticsOutcomes(File("mailstats.csv")),
              (std::vector<std::string>{"\"user@corp.example\" \"accepted\"", "\"first@corp.example\" \"refused 550\"",
                                        "\"second@corp.example\" \"accepted\""}));
}

// Every recipient gets a row for each outcome: also when the server refuses
// the mail after its text (whatever the reaction: kept, "toolarge", a mail
// loop), and when it refuses the recipient as unknown and the mail is
// rerouted to the postmaster.
TEST_F(DeliveryTest, RefusalsAfterTheTextAndReroutedRecipientsHaveTheirRows)
{
    struct Case {
        const char* name;
        const char* endReply; // to the end of the first text ("" accepted)
        int err1;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"refused, kept for the next cycles",
         "554 5.7.0 Refused by local policy\r\n",
         3,
         {"\"user@corp.example\" \"refused 554\"", "\"gone@corp.example\" \"refused 550\""}},
        {"line too long",
         "500 5.0.0 Line too long\r\n",
         3,
         {"\"user@corp.example\" \"refused 500\"", "\"gone@corp.example\" \"refused 550\""}},
        {"too large",
         "552 5.3.4 Message size exceeds fixed limit\r\n",
         3,
         {"\"user@corp.example\" \"refused 552\"", "\"gone@corp.example\" \"refused 550\""}},
        // The notice about the loop goes to the postmaster over the next connection.
        {"mail loop",
         "554 5.4.6 Hop count exceeded - possible mail loop\r\n",
         3,
         {"\"user@corp.example\" \"refused 554\"", "\"gone@corp.example\" \"refused 550\"",
          "\"postmaster@corp.example\" \"accepted\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(File("mailstats.csv"));
        cycle.m_Queue.clear();
        cycle.React_on_Exchange_Err1 = c.err1;
        // The notices that follow in later connections are taken.
        StartServer([&c, connection = 0](const std::string& command, const Session&) mutable -> std::string {
            if (command.empty())
                ++connection;
            if (command.rfind("RCPT TO: <gone@", 0) == 0)
                return kUserUnknown;
            if (command == "." && connection == 1)
                return c.endReply;
            return ScriptedSmtpServer::DefaultReply(command);
        });
        Queue(TestMail("m1", "User@Corp.Example, gone@corp.example"));

        cycle.DeliverQueue();

        EXPECT_EQ(StatisticsOutcomes(File("mailstats.csv")), c.rows);
    }

    // Unknown at RCPT TO, rerouted: a row for the refusal, one for the postmaster.
    std::filesystem::remove(File("mailstats.csv"));
    cycle.m_Queue.clear();
    cycle.React_on_Exchange_Err1 = 3;
    StartServerRefusingFirst([](const std::string& command, const Session&) { return command.rfind("RCPT", 0) == 0; },
                             kUserUnknown);
    Queue(TestMail("m2"));
    cycle.DeliverQueue();
    EXPECT_TRUE(cycle.m_Queue.empty());
    EXPECT_EQ(StatisticsOutcomes(File("mailstats.csv")),
              (std::vector<std::string>{"\"user@corp.example\" \"refused 550\"",
                                        "\"postmaster@corp.example\" \"accepted\""}));
}

// MAIL FROM declares BODY=8BITMIME for a mail that holds 8-bit bytes where
// the server's EHLO reply offers 8BITMIME; not for 7-bit mail, not to a
// server that does not offer it, not after the HELO fallback. With
// pipelining, the envelope sent ahead of the next mail declares it too. A
// mail reloaded from the queue file knows it still, and so does a message
// file left over by a crash that the queue load takes over.
TEST_F(DeliveryTest, EightBitMailDeclaresItsBodyWhereTheServerOffersIt)
{
    const std::string eightBit = "Gr\xC3\xBC\xC3\x9F"
                                 "e\r\n";
    // How the mails reach the queue before the delivery.
    enum class Arrival { Fed, Reloaded, LeftOver };
    struct Case {
        const char* name;
        const char* ehlo;                // the reply to EHLO
        std::vector<std::string> bodies; // appended to the test mails, one mail each
        std::vector<std::string> mailFrom;
        Arrival arrival = Arrival::Fed;
    };
    const std::string declared = "MAIL FROM: <sender@outside.example> BODY=8BITMIME";
    const std::string plain = "MAIL FROM: <sender@outside.example>";
    const Case cases[] = {
        {"offered", "250-scripted\r\n250 8BITMIME\r\n", {eightBit, "7-bit\r\n"}, {declared, plain}},
        {"8-bit byte after the first block",
         "250-scripted\r\n250 8BITMIME\r\n",
         {std::string(200'000, 'a') + "\r\n" + eightBit},
         {declared}},
        {"pipelining",
         "250-scripted\r\n250-PIPELINING\r\n250 8BITMIME\r\n",
         {"7-bit\r\n", eightBit, eightBit},
         {plain, declared, declared}},
        {"not offered", "250-scripted\r\n250 PIPELINING\r\n", {eightBit}, {plain}},
        {"HELO fallback", "502 5.5.1 unknown command\r\n", {eightBit}, {plain}},
        {"left over by a crash",
         "250-scripted\r\n250 8BITMIME\r\n",
         {std::string(200'000, 'a') + "\r\n" + eightBit},
         {declared},
         Arrival::LeftOver},
        {"reloaded from the queue file",
         "250-scripted\r\n250-PIPELINING\r\n250 8BITMIME\r\n",
         {"7-bit\r\n", eightBit, "7-bit\r\n"},
         {plain, declared, plain},
         Arrival::Reloaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.m_Queue.clear();
        cycle.m_SentIds.clear();
        StartServer([&c](const std::string& command, const Session& session) -> std::string {
            if (command.starts_with("EHLO"))
                return c.ehlo;
            return ScriptedSmtpServer::PipeliningReply(command, session);
        });
        for (std::size_t i = 0; i < c.bodies.size(); ++i) {
            const std::string text = TestMail("m" + std::to_string(i)) + c.bodies[i];
            if (c.arrival == Arrival::LeftOver)
                WriteTextFile(File("left" + std::to_string(i) + ".msg"), text);
            else
                Queue(text);
        }
        if (c.arrival == Arrival::Reloaded)
            cycle.SaveMessageQueue();
        if (c.arrival != Arrival::Fed) {
            cycle.ClearMessageQueue();
            cycle.LoadMessageQueue();
        }

        cycle.DeliverQueue();

        const std::vector<Session> sessions = server->Sessions(1);
        ASSERT_EQ(sessions.size(), 1U);
        std::vector<std::string> mailFrom;
        for (const std::string& command : sessions[0].commands)
            if (command.starts_with("MAIL"))
                mailFrom.push_back(command);
        EXPECT_EQ(mailFrom, c.mailFrom);
        EXPECT_EQ(sessions[0].mails.size(), c.bodies.size());
        EXPECT_TRUE(cycle.m_Queue.empty());
    }
}

TEST_F(DeliveryTest, MailRefusedInAnEarlierCycleGoesAfterTheNewerMail)
{
    StartServer();
    Queue(TestMail("old"), [](cMessage& message) { message.m_Reserved = "refused=1"; });
    Queue(TestMail("new"));

    cycle.DeliverQueue();

    const std::vector<ScriptedSmtpMail> mails = Mails(server->Sessions(1));
    ASSERT_EQ(mails.size(), 2U);
    EXPECT_NE(mails[0].data.find("Body of new"), std::string::npos);
    EXPECT_NE(mails[1].data.find("Body of old"), std::string::npos);
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, MailRefusedForNowWaitsForTheNextCycle)
{
    // The first mail's sender is refused for now; the second mail goes to
    // badmail, and its notice asks for another connection in the same cycle.
    cycle.React_on_Exchange_Err1 = 2;
    cycle.inform_postmaster_badmail = true;
    StartServer([](const std::string& command, const Session&) -> std::string {
        if (command == "MAIL FROM: <busy@outside.example>")
            return "452 4.3.1 Insufficient system resources\r\n";
        if (command == "RCPT TO: <gone@corp.example>")
            return kUserUnknown;
        return ScriptedSmtpServer::DefaultReply(command);
    });
    const std::string busy = Queue(TestMail("m1", "User@Corp.Example", "busy@outside.example")).GetFileName();
    Queue(TestMail("m2", "gone@corp.example"));

    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(2);
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(CountCommands(sessions[0], "MAIL FROM: <busy@"), 1);
    EXPECT_EQ(CountCommands(sessions[1], "MAIL FROM: <busy@"), 0);
    ASSERT_EQ(sessions[1].mails.size(), 1U); // the notice
    EXPECT_TRUE(Queued(busy));
    EXPECT_EQ(cycle.m_Queue.size(), 1U);
}

// A server that refuses every mail: the cycle queues a bounded number of notices.
TEST_F(DeliveryTest, NotificationsOfACycleAreBounded)
{
    cycle.React_on_Exchange_Err2 = 2;
    cycle.inform_postmaster_badmail = true;
    StartServer([](const std::string& command, const Session& session) -> std::string {
        if (command == "." && std::find(session.commands.begin(), session.commands.end(),
                                        "RCPT TO: <postmaster@corp.example>") == session.commands.end())
            return kSpam;
        return ScriptedSmtpServer::DefaultReply(command);
    });
    QueueMails(25);

    cycle.DeliverQueue();

    int notices = 0;
    for (const ScriptedSmtpMail& mail : Mails(server->Sessions(2)))
        notices += mail.reply.rfind("250", 0) == 0 ? 1 : 0;
    EXPECT_EQ(notices, 20);
    EXPECT_TRUE(cycle.Logged("-> no further notifications in this mail cycle: 20 were queued."));
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, StatisticsFailureDoesNotStopDelivery)
{
    std::filesystem::create_directory(File("mailstats.csv")); // cannot be opened as a file
    StartServer();
    Queue(TestMail("m1"));
    Queue(TestMail("m2"));

    cycle.DeliverQueue();

    EXPECT_TRUE(cycle.m_Queue.empty());
    EXPECT_EQ(server->Sessions(1).at(0).mails.size(), 2U);
}

// ---- Command pipelining ----------------------------------------------------------------------

// The commands without the data, as a server receives them, and how many came
// together at most: a client that waits for each reply sends them one by one.
struct ReceivedCommands {
    std::vector<std::string> lines;
    std::size_t mostAtOnce = 0;
};

// The dialogue follows what the server offers: a server that refuses EHLO gets
// HELO, one that offers no pipelining gets one command at a time, and one that
// offers it gets the envelope of a mail with one recipient in one write, and
// the next mail's envelope behind the text of the one before. That server
// answers MAIL FROM, RCPT TO and the end of the first mail's text only once it
// has the next DATA: a client waiting for any of those replies would run into
// its time-out (at once, on the manual clock).
TEST_F(DeliveryTest, DialogueFollowsWhatTheServerOffers)
{
    struct Case {
        const char* name;
        const char* ehlo;
        const char* helo;
        bool holdUntilData; // the replies to MAIL FROM, RCPT TO and the first mail's end wait for DATA
        std::vector<std::string> commands;
        std::size_t mostAtOnce;
        bool delivered;
        const char* logged;
    };
    const std::vector<std::string> envelope = {"MAIL FROM: <sender@outside.example>", "RCPT TO: <user@corp.example>",
                                               "DATA"};
    // Two mails. (QUIT is not read: the server goes before it would read it.)
    const auto dialogue = [&](std::vector<std::string> greeting) {
        for (int mail = 0; mail < 2; ++mail)
            greeting.insert(greeting.end(), envelope.begin(), envelope.end());
        return greeting;
    };
    const Case cases[] = {
        {"EHLO refused", "500 5.5.2 unknown command\r\n", "250 hello\r\n", false,
         dialogue({"EHLO zelmor.example", "HELO zelmor.example"}), 1, true, "Mail transfer to Exchange finished."},
        {"HELO refused too",
         "500 5.5.2 unknown command\r\n",
         "501 5.5.4 bad name\r\n",
         false,
         {"EHLO zelmor.example", "HELO zelmor.example"},
         1,
         false,
         "Exchange returned the following error message after the HELO command: 501 5.5.4 bad name"},
        // A server that shuts down closes the connection after its 421: HELO
        // would find it closed.
        {"EHLO refused, server shuts down",
         "421 4.3.2 Service shutting down\r\n",
         "",
         false,
         {"EHLO zelmor.example"},
         1,
         false,
         "Exchange returned the following error message after the HELO command: 421 4.3.2 Service shutting down"},
        {"no pipelining", "250-scripted\r\n250 8BITMIME\r\n", "", false, dialogue({"EHLO zelmor.example"}), 1, true,
         "Mail transfer to Exchange finished."},
        // The first line names the server; it offers no extension.
        {"pipelining as the name", "250 PIPELINING\r\n", "", false, dialogue({"EHLO zelmor.example"}), 1, true,
         "Mail transfer to Exchange finished."},
        // The end of the first text, MAIL FROM, RCPT TO and DATA of the second mail at once.
        {"pipelining", "250-scripted\r\n250-pipelining\r\n250 SIZE 10240000\r\n", "", true,
         dialogue({"EHLO zelmor.example"}), 4, true, "Mail transfer to Exchange finished."},
    };
    platform::ManualClock clock(0, 20);
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    loop.SetClock(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.log.clear();
        cycle.m_SentIds.clear();
        cycle.m_bTraceTraffic = true;
        ReceivedCommands received;
        std::size_t atOnce = 0;
        bool inData = false;
        int ended = 0;
        std::string held;
        ScriptedMailServer* smtp = nullptr;
        ScriptedMailServer offering("220 ready\r\n", [&](const std::string& line) {
            if (inData) {
                inData = line != ".";
                if (!inData) // the end of a text counts with the commands that came with it
                    received.mostAtOnce = std::max(received.mostAtOnce, ++atOnce);
                if (!inData && c.holdUntilData && ++ended == 1)
                    held += "250 2.0.0 queued\r\n";
                else if (!inData)
                    smtp->Send("250 2.0.0 queued\r\n");
                return;
            }
            received.lines.push_back(line);
            received.mostAtOnce = std::max(received.mostAtOnce, ++atOnce);
            if (line.starts_with("EHLO")) {
                smtp->Send(c.ehlo);
            } else if (line.starts_with("HELO")) {
                smtp->Send(c.helo);
            } else if (line.starts_with("MAIL") || line.starts_with("RCPT")) {
                if (c.holdUntilData)
                    held += "250 ok\r\n";
                else
                    smtp->Send("250 ok\r\n");
            } else if (line == "DATA") {
                smtp->Send(std::exchange(held, {}) + "354 go ahead\r\n");
                inData = true;
            } else {
                smtp->Send("221 bye\r\n");
            }
        });
        smtp = &offering;
        offering.afterBatch = [&] { atOnce = 0; };
        cycle.Port = static_cast<int>(offering.Port());
        QueueMails(2);

        cycle.DeliverQueue();

        EXPECT_EQ(received.lines, c.commands);
        EXPECT_EQ(received.mostAtOnce, c.mostAtOnce);
        // Every command is traced as it goes out, those written with a text too.
        std::vector<std::string> traced;
        for (const std::string& line : cycle.log)
            if (line.starts_with(">") && line != ">QUIT\r")
                traced.push_back(line.substr(1, line.find_last_not_of("\r\n")));
        EXPECT_EQ(traced, c.commands);
        EXPECT_EQ(cycle.m_Queue.size(), c.delivered ? 0U : 2U);
        EXPECT_TRUE(cycle.Logged(c.logged)) << ::testing::PrintToString(cycle.log);
        cycle.m_Queue.clear();
    }
    loop.SetClock(platform::SystemClock());
}

// The same replies give the same reactions, log lines, records and mail with
// pipelining as without. The server keeps to the order of a transaction (a
// recipient before an accepted sender, DATA without an accepted recipient are
// refused), so the commands sent ahead that the dialogue without pipelining
// would not have sent get refusals, or an empty text after a 354, and change
// nothing; the same commands go out in the same order besides them.
TEST_F(DeliveryTest, PipeliningChangesNoReaction)
{
    struct Refusal {
        const char* command; // the start of the commands refused ("" for none)
        const char* reply;
    };
    struct Case {
        const char* name;
        std::vector<std::string> to; // one mail for each: its recipients
        std::vector<Refusal> refusals;
        bool rerouteUnknown = false;     // the mails reroute unknown recipients
        bool rerouted = false;           // the mails were rerouted before (no new tag)
        bool dataDespiteRefusal = false; // DATA gets 354 even without an accepted recipient
        // The reply to the end of the first mail's text ("" closes the
        // connection unanswered; null: as the others).
        const char* firstEnd = nullptr;
        int err1 = 2, err2 = 2;
        const char* logged = "";
        std::vector<const char*> absent = {};
        // The commands sent ahead that the dialogue without pipelining does not send.
        std::vector<std::string> sentAhead = {};
        // The second mail's envelope arrives with the end of the first's text.
        bool envelopeWithEnd = false;
    };
    const Case cases[] = {
        {.name = "sender refused, probe accepted",
         .to = {"User@Corp.Example"},
         .refusals = {{"MAIL FROM: <sender@", kSenderRefused}},
         .logged = "-> sender sender@outside.example was refused: sent with the sender",
         .sentAhead = {"RCPT TO: <user@corp.example>", "DATA"}},
        {.name = "sender refused, probe refused",
         .to = {"User@Corp.Example, unknown@corp.example"},
         .refusals = {{"MAIL FROM:", kSenderRefused}},
         .rerouteUnknown = true,
         .logged = "-> is moved to BADMAIL folder.",
         .absent = {"is forwarded to", "is rerouted to"},
         .sentAhead = {"RCPT TO: <user@corp.example>"}},
        // The recipients' log lines and the reroute come only after an accepted sender.
        {.name = "sender refused for now",
         .to = {"User@Corp.Example, unknown@corp.example"},
         .refusals = {{"MAIL FROM:", "452 4.3.1 Insufficient system resources\r\n"}},
         .rerouteUnknown = true,
         .logged = "-> will retry delivery in next mail cycle.",
         .absent = {"is forwarded to", "is rerouted to"},
         .sentAhead = {"RCPT TO: <user@corp.example>"}},
        // The server closes the connection after its 421: the replies sent
        // ahead never come, and the connection still ends as without them.
        {.name = "last sender refused, server shuts down",
         .to = {"User@Corp.Example"},
         .refusals = {{"MAIL FROM:", "421 4.3.2 Service shutting down\r\n"}},
         .logged = "Mail transfer to Exchange finished.",
         .absent = {"failed"},
         .sentAhead = {}},
        {.name = "sender refused, server shuts down before the next mail",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {{"MAIL FROM:", "421 4.3.2 Service shutting down\r\n"}},
         .logged = "Mail transfer to Exchange failed, reason: Connection was unexpectedly closed!",
         .sentAhead = {}},
        {.name = "unknown recipient",
         .to = {"User@Corp.Example"},
         .refusals = {{"RCPT TO: <user@", kUserUnknown}},
         .logged = "No recipient of this mail was accepted by Exchange.",
         .sentAhead = {"DATA"}},
        {.name = "unknown recipient, DATA answered",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {{"RCPT TO: <user@", kUserUnknown}},
         .dataDespiteRefusal = true,
         .logged = "No recipient of this mail was accepted by Exchange.",
         .sentAhead = {"DATA"}},
        {.name = "recipient refused for now",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {{"RCPT TO: <user@", "450 4.2.1 <user@corp.example> is temporarily unavailable, try later\r\n"}},
         .logged = "-> will retry delivery in next mail cycle.",
         .sentAhead = {"DATA"}},
        {.name = "recipient refused in several lines",
         .to = {"User@Corp.Example"},
         .refusals = {{"RCPT TO: <user@", "550-5.1.1 The mailbox does not exist\r\n550 5.1.1 User unknown\r\n"}},
         .logged = "No recipient of this mail was accepted by Exchange.",
         .sentAhead = {"DATA"}},
        // A 421 inside the group: the server is gone before the rest.
        {.name = "recipient refused, server shuts down",
         .to = {"User@Corp.Example, second@corp.example"},
         .refusals = {{"RCPT TO: <user@", "421 4.3.2 Service shutting down\r\n"}},
         .logged = "Mail transfer to Exchange failed, reason: Connection was unexpectedly closed!",
         .sentAhead = {}},
        {.name = "DATA refused, server shuts down",
         .to = {"User@Corp.Example"},
         .refusals = {{"DATA", "421 4.3.2 Service shutting down\r\n"}},
         .logged = "Mail transfer to Exchange failed, reason: Connection was unexpectedly closed!",
         .sentAhead = {}},
        {.name = "sender refused at the recipient",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {{"RCPT TO: <user@", kSenderDomainUnknown}},
         .err2 = 0,
         .logged = "Sender was denied by Exchange filtering",
         .sentAhead = {"DATA"}},
        {.name = "sender refused at the first of two",
         .to = {"first@corp.example, second@corp.example"},
         .refusals = {{"RCPT TO: <first@", kSenderDomainUnknown}},
         .err2 = 1,
         .logged = "-> is deleted.",
         .sentAhead = {"RCPT TO: <second@corp.example>"}},
        {.name = "one of two unknown",
         .to = {"first@corp.example, second@corp.example"},
         .refusals = {{"RCPT TO: <first@", kUserUnknown}},
         .logged = "Mail transfer to Exchange finished.",
         .sentAhead = {}},
        // Both rerouted to the postmaster, who is sent again after a refusal
        // for now: the second depends on the first's reply and ends the group.
        {.name = "same address twice",
         .to = {"unknown@corp.example, unknown2@corp.example"},
         .refusals = {{"RCPT TO: <postmaster@",
                       "450 4.2.1 <postmaster@corp.example> is temporarily unavailable, try later\r\n"}},
         .rerouteUnknown = true,
         .rerouted = true,
         .logged = "-> will retry delivery in next mail cycle.",
         .sentAhead = {}},
        // The next mail's envelope goes behind the first mail's text.
        {.name = "next mail unknown",
         .to = {"User@Corp.Example", "gone@corp.example"},
         .refusals = {{"RCPT TO: <gone@", kUserUnknown}},
         .logged = "No recipient of this mail was accepted by Exchange.",
         .sentAhead = {"DATA"},
         .envelopeWithEnd = true},
        {.name = "mail loop before the next mail",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {{".", "554 5.4.6 Hop count exceeded - possible mail loop\r\n"}},
         .logged = "-> is moved to BADMAIL folder.",
         .sentAhead = {"MAIL FROM: <sender@outside.example>", "RCPT TO: <second@corp.example>", "DATA"},
         .envelopeWithEnd = true},
        // The next mail's envelope goes out with the end of the first mail's
        // text; that end is refused, and the next mail goes on as without
        // pipelining, or the connection ends with its text never begun.
        {.name = "end of the first refused for now",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {},
         .firstEnd = "451 4.3.0 Try again later\r\n",
         .logged = "-> will retry delivery in next mail cycle.",
         .envelopeWithEnd = true},
        {.name = "end of the first refused for good",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {},
         .firstEnd = "554 5.6.0 Message content rejected\r\n",
         .logged = "-> refused permanently in 1 of",
         .envelopeWithEnd = true},
        {.name = "end of the first refused as spam",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {},
         .firstEnd = kSpam,
         .logged = "-> is moved to BADMAIL folder.",
         .envelopeWithEnd = true},
        {.name = "end of the first answered by a shutdown",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {},
         .firstEnd = "421 4.3.2 Service shutting down\r\n",
         .logged = "421 4.3.2 Service shutting down",
         .envelopeWithEnd = true},
        {.name = "connection lost at the end of the first",
         .to = {"User@Corp.Example", "second@corp.example"},
         .refusals = {},
         .firstEnd = "",
         .logged = "Connection was unexpectedly closed!",
         .envelopeWithEnd = true},
        {.name = "rerouted unknown",
         .to = {"unknown@corp.example"},
         .refusals = {},
         .rerouteUnknown = true,
         .logged = "... to unknown unknown@corp.example is rerouted to postmaster@corp.example",
         .sentAhead = {}},
    };

    // What a delivery left: the log, the files, the records, the mail the
    // server took and the commands it received.
    struct Outcome {
        std::vector<std::string> log;
        std::vector<std::string> files; // every file left in the program folder, with its text
        std::vector<std::string> records;
        std::vector<std::string> mails;                 // sender, recipients and text of each mail with a recipient
        std::vector<std::vector<std::string>> commands; // of each connection
        std::size_t linesBehindData = 0;
        std::size_t commandsBehindEnd = 0;
    };
    const auto deliver = [&](const Case& c, bool pipelining) {
        // Names of one length: the notices name their folder, and mailstats.csv their size.
        const std::filesystem::path folder = m_Dir.Path() / (pipelining ? "piped" : "plain");
        std::filesystem::create_directory(folder);
        MemoryMessageCounterStore counter; // the same file names in both
        TheMessageStore().SetFolder(folder.string() + "/");
        TheMessageStore().Counter().SetStore(counter);
        RecordingCycle run([this] { return m_Now; });
        Configure(run);
        run.React_on_Exchange_Err1 = c.err1;
        run.React_on_Exchange_Err2 = c.err2;
        run.inform_postmaster_badmail = true;
        run.RerouteSubjectTag = "[rerouted]";
        run.m_Directory.addressExists = [](const std::string& address) { return !address.starts_with("unknown"); };
        ScriptedSmtpServer smtp([&](const std::string& command, const Session& session) -> std::string {
            if (c.firstEnd != nullptr && command == "." && session.mails.empty())
                return c.firstEnd;
            for (const Refusal& refusal : c.refusals)
                if (command.starts_with(refusal.command))
                    return refusal.reply;
            if (c.dataDespiteRefusal && command == "DATA")
                return "354 go ahead\r\n";
            if (!pipelining && command.starts_with("EHLO"))
                return "250-scripted\r\n250 8BITMIME\r\n";
            return ScriptedSmtpServer::PipeliningReply(command, session);
        });
        run.Port = static_cast<int>(smtp.Port());
        for (std::size_t i = 0; i < c.to.size(); ++i) {
            cMessage message;
            Feed(message, TestMail("m" + std::to_string(i), c.to[i]));
            message.m_bRerouteUnknown = c.rerouteUnknown;
            if (c.rerouted)
                message.m_Reserved = "rerouted";
            run.m_Queue.push_back(message);
        }

        run.DeliverQueue();
        run.SaveMessageQueue();
        run.SaveSentIds();

        Outcome outcome;
        outcome.log = run.log;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                outcome.files.push_back(entry.path().lexically_relative(folder).string() + ": " +
                                        ReadTextFile(entry.path().string()));
        std::sort(outcome.files.begin(), outcome.files.end());
        for (std::size_t i = 0; i < run.m_SentIds.size(); ++i)
            outcome.records.push_back(run.m_SentIds[i].m_Recipient);
        const std::vector<Session> sessions = EndedSessions(smtp, run.log);
        for (const Session& session : sessions) {
            for (const ScriptedSmtpMail& mail : session.mails) {
                std::string recipients;
                for (const std::string& recipient : mail.recipients)
                    recipients += recipient;
                if (!mail.recipients.empty())
                    outcome.mails.push_back(mail.from + " to" + recipients + ": " + mail.reply + mail.data);
            }
            outcome.commands.push_back(session.commands);
            outcome.linesBehindData += session.linesBehindData;
            outcome.commandsBehindEnd += session.commandsBehindEnd;
        }
        TheMessageStore().SetFolder(m_Dir.Path().string() + "/");
        TheMessageStore().Counter().SetStore(m_Counter);
        // The notices name the copy set aside by its path in the run's folder.
        for (std::vector<std::string>* texts : {&outcome.files, &outcome.mails})
            for (std::string& text : *texts)
                for (std::size_t at; (at = text.find(folder.string() + "/")) != std::string::npos;)
                    text.replace(at, folder.string().size(), "FOLDER");
        return outcome;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome plain = deliver(c, false);
        const Outcome pipelined = deliver(c, true);
        EXPECT_EQ(pipelined.log, plain.log);
        EXPECT_EQ(pipelined.files, plain.files);
        EXPECT_EQ(pipelined.records, plain.records);
        EXPECT_EQ(pipelined.mails, plain.mails);
        // In each connection, the plain dialogue's commands in order among
        // those of the pipelined one; the others are commands sent ahead.
        ASSERT_EQ(pipelined.commands.size(), plain.commands.size());
        std::vector<std::string> extra;
        for (std::size_t session = 0; session < plain.commands.size(); ++session) {
            const std::vector<std::string>& expected = plain.commands[session];
            std::size_t next = 0;
            for (const std::string& command : pipelined.commands[session]) {
                if (next < expected.size() && command == expected[next])
                    ++next;
                else
                    extra.push_back(command);
            }
            EXPECT_EQ(next, expected.size()) << ::testing::PrintToString(pipelined.commands[session]);
        }
        EXPECT_EQ(extra, c.sentAhead);
        // No text went out before its DATA was answered.
        EXPECT_EQ(pipelined.linesBehindData, 0U);
        EXPECT_EQ(plain.commandsBehindEnd, 0U);
        EXPECT_EQ(pipelined.commandsBehindEnd > 0, c.envelopeWithEnd);
        EXPECT_TRUE(std::any_of(plain.log.begin(), plain.log.end(), [&](const std::string& line) {
            return line.find(c.logged) != std::string::npos;
        })) << ::testing::PrintToString(plain.log);
        for (const char* text : c.absent)
            for (const std::string& line : plain.log)
                EXPECT_EQ(line.find(text), std::string::npos) << line;
        std::filesystem::remove_all(m_Dir.Path() / "plain");
        std::filesystem::remove_all(m_Dir.Path() / "piped");
    }
}

// The next mail's envelope goes out in the same write as the end of a mail's
// text, before that end is answered; whatever the server answers to the end
// and to that envelope, a text goes out only once its own DATA was answered
// with 354 (nothing arrives behind a DATA), no text line reaches the server
// as a command, and every mail the server takes holds the text of the mail
// whose sender and recipient it accepted.
TEST_F(DeliveryTest, TextGoesOnlyToTheRecipientsOfItsOwnMail)
{
    struct Reply {
        const char* command; // the start of the command of the second mail answered ("." for its end)
        const char* reply;
    };
    const std::vector<std::pair<const char*, const char*>> firstEnds = {
        {"accepted", "250 2.0.0 queued\r\n"},
        {"refused for now", "451 4.3.0 Try again later\r\n"},
        {"refused for good", "554 5.6.0 Message content rejected\r\n"},
        {"server shuts down", "421 4.3.2 Service shutting down\r\n"},
        {"connection lost", ""},
    };
    const std::vector<Reply> seconds = {
        {"", ""}, // accepted
        {"MAIL", "452 4.3.1 Insufficient system resources\r\n"},
        {"MAIL", kSenderRefused},
        {"RCPT", kUserUnknown},
        {"RCPT", "450 4.2.1 Try later\r\n"},
        {"DATA", "554 5.5.1 Error: no valid recipients\r\n"},
        {"DATA", "451 4.3.0 Try again later\r\n"},
        {".", "451 4.3.0 Try again later\r\n"},
    };
    for (const auto& [endName, endReply] : firstEnds) {
        for (const Reply& second : seconds) {
            SCOPED_TRACE(std::string(endName) + ", second mail: " + second.command + " " + second.reply);
            cycle.log.clear();
            cycle.m_Queue.clear();
            cycle.m_SentIds.clear();
            StartServer([&, endReply = std::string(endReply)](const std::string& command,
                                                              const Session& session) -> std::string {
                const auto transactionOf = [&](const char* mail) {
                    return session.transaction.from.find(mail) != std::string::npos;
                };
                if (command == "." && transactionOf("m0@"))
                    return endReply;
                const bool ofSecond =
                    command.starts_with("MAIL") ? command.find("m1@") != std::string::npos : transactionOf("m1@");
                if (ofSecond && *second.command != '\0' && command.starts_with(second.command))
                    return second.reply;
                return ScriptedSmtpServer::PipeliningReply(command, session);
            });
            for (int i = 0; i < 3; ++i) {
                const std::string n = std::to_string(i);
                Queue(TestMail("m" + n, "u" + n + "@corp.example", "Sender <m" + n + "@outside.example>"));
            }

            cycle.DeliverQueue();

            const std::vector<Session> sessions = server->Sessions(1);
            ASSERT_FALSE(sessions.empty());
            EXPECT_GT(sessions[0].commandsBehindEnd, 0U) << "the second envelope went with the first end";
            for (const Session& session : sessions) {
                EXPECT_EQ(session.linesBehindData, 0U);
                for (const std::string& command : session.commands)
                    EXPECT_TRUE(command.starts_with("EHLO ") || command.starts_with("MAIL FROM:") ||
                                command.starts_with("RCPT TO:") || command == "DATA" || command == "RSET" ||
                                command == "QUIT")
                        << command;
                for (const ScriptedSmtpMail& mail : session.mails) {
                    if (mail.recipients.empty()) {
                        EXPECT_EQ(mail.data, "") << "a text without a recipient is empty";
                        continue;
                    }
                    ASSERT_EQ(mail.recipients.size(), 1U);
                    const std::string n = mail.recipients[0].substr(3, 1);
                    EXPECT_EQ(mail.recipients[0], " <u" + n + "@corp.example>");
                    EXPECT_TRUE(mail.from == " <m" + n + "@outside.example>" ||
                                mail.from == " <sender-probe@zelmor-probe.invalid>")
                        << mail.from;
                    EXPECT_NE(mail.data.find("Body of m" + n + "\r\n"), std::string::npos) << mail.data;
                    EXPECT_NE(mail.data.find("To: u" + n + "@corp.example\r\n"), std::string::npos) << mail.data;
                }
            }
        }
    }
}

// A server that takes recipients although it refused the sender leaves a
// transaction open that the dialogue without pipelining never saw: it is
// reset before the next sender. When that server also asks for the text of
// the transaction, only closing the connection ends it undelivered; the
// refused mail has its reaction, the next one goes over a new connection.
// A mail naming more recipients than one write may carry ahead: each write
// stays small, so the server's unread replies cannot block it, and the
// replies stay in step across the writes (the refused recipients are the
// ones the server refused, in the first write and in a later one).
TEST_F(DeliveryTest, EnvelopeLongerThanOneWriteStaysInStep)
{
    const std::size_t count = 2 * SmtpClientSession::kMaxSentAhead + 5;
    std::vector<std::string> addresses;
    std::string to;
    for (std::size_t i = 0; i < count; ++i) {
        addresses.push_back("u" + std::to_string(i) + "@corp.example");
        to += (i == 0 ? "" : ",\r\n ") + addresses.back();
    }
    const std::set<std::string> refused = {addresses[3], addresses[SmtpClientSession::kMaxSentAhead + 7]};
    StartServer([refused](const std::string& command, const Session& session) -> std::string {
        for (const std::string& address : refused)
            if (command == "RCPT TO: <" + address + ">")
                return kUserUnknown;
        return ScriptedSmtpServer::PipeliningReply(command, session);
    });
    Queue(TestMail("m1", to));

    cycle.DeliverQueue();

    const std::vector<Session> sessions = server->Sessions(1);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(CountCommands(sessions[0], "RCPT TO:"), static_cast<int>(count)) << "each recipient once";
    EXPECT_GT(sessions[0].mostRepliesAtOnce, 1U) << "pipelined";
    EXPECT_LE(sessions[0].mostRepliesAtOnce, SmtpClientSession::kMaxSentAhead);
    ASSERT_EQ(sessions[0].mails.size(), 1U);
    std::vector<std::string> accepted;
    for (const std::string& address : addresses)
        if (refused.count(address) == 0)
            accepted.push_back(" <" + address + ">");
    EXPECT_EQ(sessions[0].mails[0].recipients, accepted);
    for (const std::string& address : refused)
        EXPECT_TRUE(cycle.Logged("\"" + address + "\" was blocked by Exchange as unknown user")) << address;
    EXPECT_FALSE(cycle.Logged("failed"));
    EXPECT_TRUE(cycle.m_Queue.empty());
}

TEST_F(DeliveryTest, TransactionLeftAfterARefusedSenderGetsNoText)
{
    struct Case {
        const char* name;
        const char* to;
        const char* sender;
        std::vector<std::string> commands; // after EHLO
        std::size_t mails;                 // the server took
        bool badmail;
        std::size_t connections; // the next mail went over the last one
        const char* logged;
    };
    const Case cases[] = {
        {"one recipient",
         "User@Corp.Example",
         "Denied <denied@outside.example>",
         {"MAIL FROM: <denied@outside.example>", "RCPT TO: <user@corp.example>", "DATA"},
         0,
         true,
         2,
         "Exchange accepted a recipient and asked for the email text of a transaction that was being left (354 go "
         "ahead): the connection is closed, so that it delivers nothing."},
        {"two recipients, sender probed",
         "a@corp.example, b@corp.example",
         "Refused <refused@outside.example>",
         {"MAIL FROM: <refused@outside.example>", "RCPT TO: <a@corp.example>", "RCPT TO: <b@corp.example>", "RSET",
          "MAIL FROM: <sender-probe@zelmor-probe.invalid>", "RCPT TO: <a@corp.example>", "RCPT TO: <b@corp.example>",
          "DATA", "MAIL FROM: <sender@outside.example>", "RCPT TO: <user@corp.example>", "DATA", "QUIT"},
         2,
         false,
         1,
         "Mail transfer to Exchange finished."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.log.clear();
        cycle.m_Queue.clear();
        cycle.m_SentIds.clear();
        StartServer([](const std::string& command, const Session&) -> std::string {
            if (command.starts_with("EHLO"))
                return "250-scripted\r\n250 PIPELINING\r\n";
            if (command == "MAIL FROM: <denied@outside.example>")
                return kSenderDenied;
            if (command == "MAIL FROM: <refused@outside.example>")
                return kSenderRefused;
            return ScriptedSmtpServer::DefaultReply(command); // recipients and DATA accepted
        });
        const cMessage& refused = Queue(TestMail(std::string("r") + c.name, c.to, c.sender));
        const std::string aside = SetAsideName(refused);
        const std::string next = Queue(TestMail(std::string("n") + c.name)).GetFileName();

        cycle.DeliverQueue();

        const std::vector<Session> sessions = server->Sessions(c.connections);
        ASSERT_EQ(sessions.size(), c.connections);
        std::vector<std::string> commands = sessions[0].commands;
        commands.erase(commands.begin());
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(sessions[0].mails.size(), c.mails) << "no text was ended but the dialogue's own";
        EXPECT_EQ(std::filesystem::exists(File("badmail/" + aside)), c.badmail);
        EXPECT_FALSE(Queued(next));
        ASSERT_FALSE(sessions.back().mails.empty());
        EXPECT_NE(sessions.back().mails.back().data.find("Body of n"), std::string::npos);
        EXPECT_TRUE(cycle.Logged(c.logged)) << ::testing::PrintToString(cycle.log);
    }
}
} // namespace

// A server whose replies around an envelope sent with the end of the mail
// before are out of the ordinary: every mail the server took holds its own
// text for its own recipient and was taken once, and every mail it did not
// take is still queued.
TEST_F(DeliveryTest, OddRepliesAroundTheEnvelopeSentWithTheEndLoseAndDoubleNothing)
{
    struct Case {
        const char* what;
        std::function<std::string(const std::string& command, const Session& session)> reply; // "" for the usual
    };
    const auto ofMail = [](const Session& session, const char* mail) {
        return session.transaction.from.find(mail) != std::string::npos;
    };
    const std::vector<Case> cases = {
        {"every reply of several lines",
         [](const std::string& command, const Session& session) {
             const std::string reply = ScriptedSmtpServer::PipeliningReply(command, session);
             const std::string code = reply.substr(0, 3);
             return command.starts_with("EHLO") ? reply : code + "-one\r\n" + code + "-two\r\n" + reply;
         }},
        {"an early reply behind the 354 of the envelope sent ahead",
         [&](const std::string& command, const Session& session) -> std::string {
             if (command == "DATA" && ofMail(session, "m1@"))
                 return "354 go ahead\r\n250 2.0.0 queued\r\n";
             if (command == "." && ofMail(session, "m1@"))
                 return "554 5.7.1 rejected\r\n";
             return "";
         }},
        {"one reply too many to the end",
         [&](const std::string& command, const Session& session) -> std::string {
             if (command == "." && ofMail(session, "m0@"))
                 return "250 2.0.0 queued\r\n250 2.0.0 queued\r\n";
             return "";
         }},
        {"the end answered as the start of the text",
         [&](const std::string& command, const Session& session) -> std::string {
             if (command == "." && ofMail(session, "m0@"))
                 return "354 go ahead\r\n";
             return "";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cycle.log.clear();
        cycle.m_Queue.clear();
        cycle.m_SentIds.clear();
        StartServer([&c](const std::string& command, const Session& session) {
            std::string reply = c.reply(command, session);
            return reply.empty() ? ScriptedSmtpServer::PipeliningReply(command, session) : reply;
        });
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            names.push_back(Queue(TestMail("m" + n, "u" + n + "@corp.example", "Sender <m" + n + "@outside.example>"))
                                .GetFileName());
        }

        cycle.DeliverQueue();
        cycle.DeliverQueue();

        // Every connection has ended on the server's side before its mails are counted.
        const std::vector<Session> sessions = EndedSessions(*server, cycle.log);
        ASSERT_GE(sessions.size(), 1U);
        std::map<std::string, int> taken;
        for (const ScriptedSmtpMail& mail : Mails(sessions)) {
            if (mail.recipients.empty() || !mail.reply.starts_with("250"))
                continue;
            ASSERT_EQ(mail.recipients.size(), 1U);
            const std::string n = mail.recipients[0].substr(3, 1);
            EXPECT_EQ(mail.recipients[0], " <u" + n + "@corp.example>");
            EXPECT_EQ(mail.from, " <m" + n + "@outside.example>");
            EXPECT_NE(mail.data.find("Body of m" + n + "\r\n"), std::string::npos) << mail.data;
            ++taken[n];
        }
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_LE(taken[n], 1) << "m" << n << " taken twice";
            EXPECT_EQ(taken[n] == 1, !Queued(names[static_cast<std::size_t>(i)]))
                << "m" << n << (taken[n] == 1 ? " taken and still queued" : " neither taken nor queued");
        }
    }
}

// ---- A mail that waits keeps its recipients and its bytes ------------------------------

namespace {

constexpr const char* kTryLater = "451 4.3.0 Try again later\r\n";

// The RCPT TO commands of a session.
std::vector<std::string> RcptCommands(const ScriptedSmtpSession& session)
{
    std::vector<std::string> rcpt;
    for (const std::string& command : session.commands)
        if (command.starts_with("RCPT"))
            rcpt.push_back(command);
    return rcpt;
}

} // namespace

class WaitingMailTest : public DeliveryTest {
protected:
    // The customer rules send mail from outside.example to "vt1-" and the recipient.
    void CustomerRules()
    {
        cycle.enable = true;
        cycle.prefix_case_2 = "vt1-";
        cycle.VestralForwards = {{"@outside.example", ""}};
    }

    // A server that answers `deferred` (a command, or "." for the end of the
    // data) with 451 in its first `connections` connections.
    void StartServerDeferring(const std::string& deferred, int connections)
    {
        StartServer(
            [deferred, connections, connection = 0](const std::string& command, const Session&) mutable -> std::string {
                if (command.empty())
                    ++connection;
                if (connection <= connections && command.starts_with(deferred))
                    return kTryLater;
                return ScriptedSmtpServer::DefaultReply(command);
            });
    }

    // One delivery per cycle; between the cycles the queue lives in its file
    // alone, as the service keeps it.
    void RunCycles(int cycles)
    {
        for (int i = 0; i < cycles; ++i) {
            if (i > 0) {
                cycle.SaveMessageQueue();
                cycle.ClearMessageQueue();
                cycle.LoadMessageQueue();
            }
            cycle.DeliverQueue();
        }
    }
};

// A mail is resolved by the customer rules once: the retry goes to the
// addresses of the first attempt, not to a resolution of them (fixed target)
// nor to the header's addresses as they stand (header recipients, of which the
// rules resolve the first local one).
TEST_F(WaitingMailTest, RetryGoesToTheAddressOfTheFirstAttempt)
{
    const struct {
        const char* name;
        const char* deferred; // the command answered with 451 in the first cycle
        const char* id;
        bool fixedTarget; // to alice; else the mail's To header names alice and bob
        std::vector<std::string> sent;
    } cases[] = {
        {"fixed target, recipient deferred", "RCPT", "m1", true, {"vt1-alice@corp.example"}},
        {"fixed target, end of the data deferred", ".", "m2", true, {"vt1-alice@corp.example"}},
        {"header recipients, recipient deferred", "RCPT", "m3", false, {"vt1-alice@corp.example", "bob@corp.example"}},
        {"header recipients, end of the data deferred",
         ".",
         "m4",
         false,
         {"vt1-alice@corp.example", "bob@corp.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CustomerRules();
        StartServerDeferring(c.deferred, 1);
        Queue(TestMail(c.id, "alice@corp.example, Bob <bob@corp.example>"), [&](cMessage& m) {
            if (c.fixedTarget) {
                m.m_bDistribute = false;
                m.m_ForwardAllTo = "alice@corp.example";
            }
        });

        RunCycles(2);

        const std::vector<Session> sessions = server->Sessions(2);
        ASSERT_EQ(sessions.size(), 2U);
        std::vector<std::string> rcpt;
        std::vector<std::string> recipients;
        for (const std::string& address : c.sent) {
            rcpt.push_back("RCPT TO: <" + address + ">");
            recipients.push_back(" <" + address + ">");
        }
        EXPECT_EQ(RcptCommands(sessions[0]), rcpt);
        EXPECT_EQ(RcptCommands(sessions[1]), rcpt);
        ASSERT_EQ(sessions[1].mails.size(), 1U);
        EXPECT_EQ(sessions[1].mails[0].recipients, recipients);
        EXPECT_EQ(cycle.m_Queue.size(), 0U);
    }
}

// A mail the customer rules resolved and the server then refused as unknown
// is rerouted: its new target is resolved once too, and a retry of the
// rerouted mail goes to that same address.
TEST_F(WaitingMailTest, RerouteOfAResolvedMailResolvesItsNewTargetOnce)
{
    CustomerRules();
    cycle.React_on_Exchange_Err1 = 3;
    StartServer([connection = 0](const std::string& command, const Session&) mutable -> std::string {
        if (command.empty())
            ++connection;
        if (command.starts_with("RCPT TO: <vt1-alice@"))
            return kUserUnknown;
        if (connection == 2 && command.starts_with("."))
            return kTryLater;
        return ScriptedSmtpServer::DefaultReply(command);
    });
    Queue(TestMail("m1", "alice@corp.example"));

    RunCycles(2);

    const std::vector<Session> sessions = server->Sessions(3);
    ASSERT_EQ(sessions.size(), 3U);
    EXPECT_EQ(RcptCommands(sessions[0]), std::vector<std::string>{"RCPT TO: <vt1-alice@corp.example>"});
    EXPECT_EQ(RcptCommands(sessions[1]), std::vector<std::string>{"RCPT TO: <vt1-postmaster@corp.example>"});
    EXPECT_EQ(RcptCommands(sessions[2]), std::vector<std::string>{"RCPT TO: <vt1-postmaster@corp.example>"});
    ASSERT_EQ(sessions[2].mails.size(), 1U);
    EXPECT_EQ(cycle.m_Queue.size(), 0U);
}

// A deferred mail's file after three attempts is the mail as received with
// the service's headers, each once: no attempt adds a line or stacks a header.
TEST_F(WaitingMailTest, DeferredMailKeepsItsBytesOverThreeAttempts)
{
    const std::string head = "From: Sender <sender@outside.example>\r\nTo: alice@corp.example\r\nSubject: waits\r\n"
                             "Message-ID: <m1@outside.example>\r\n";
    const std::string body = "Body of m1\r\n.leading dot\r\n\r\nlast line\r\n";
    const struct {
        const char* name;
        bool customerRules;
        bool fixedTarget;
        std::string serviceHeaders; // what the service sets, in the order it first sets them
    } cases[] = {
        {"fixed target", false, true, "X-ZELMOR-TARGETADDRESS: alice@corp.example\r\n"},
        {"fixed target, customer rules", true, true,
         "X-VT-OriginalTo: alice@corp.example\r\nX-VT-RuleRecipients: vt1-alice@corp.example\r\n"
         "X-VT-TransferedToSMTP: 127.0.0.1\r\nX-ZELMOR-TARGETADDRESS: vt1-alice@corp.example\r\n"},
        {"header recipient, customer rules", true, false,
         "X-VT-OriginalTo: alice@corp.example\r\nX-VT-RuleRecipients: vt1-alice@corp.example\r\n"
         "X-VT-TransferedToSMTP: 127.0.0.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cycle.enable = false;
        if (c.customerRules)
            CustomerRules();
        StartServerDeferring(".", 3);
        const std::string name = Queue(head + "\r\n" + body, [&](cMessage& m) {
                                     if (c.fixedTarget) {
                                         m.m_bDistribute = false;
                                         m.m_ForwardAllTo = "alice@corp.example";
                                     }
                                 }).GetFileName();

        RunCycles(3);

        EXPECT_EQ(ReadTextFile(File(name)), head + c.serviceHeaders + "\r\n" + body);
        const std::vector<Session> sessions = server->Sessions(3);
        ASSERT_EQ(sessions.size(), 3U);
        ASSERT_EQ(sessions[2].mails.size(), 1U);
        EXPECT_EQ(sessions[2].mails[0].data, head + c.serviceHeaders + "\r\n" + body)
            << "the last attempt sends the file as it stands";
        ASSERT_TRUE(Queued(name));
        cycle.ClearMessageQueue();
        std::filesystem::remove(File(name));
    }
}

// A mail dropped into the pickup folder reaches the server with its body as
// it was in the file; only its Message-ID is the service's. Lines are sent
// with CR LF, as SMTP has them: a lone LF or a missing last line end becomes
// CR LF, and nothing else changes.
TEST_F(WaitingMailTest, PickupMailArrivesWithItsBody)
{
    const struct {
        const char* name;
        std::string body; // in the pickup file
        std::string sent; // at the server
    } cases[] = {
        {"ends with CR LF", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"ends without a line end", "one\r\ntwo", "one\r\ntwo\r\n"},
        {"ends with empty lines", "one\r\n\r\n\r\n", "one\r\n\r\n\r\n"},
        {"ends with a lone LF", "one\r\ntwo\n", "one\r\ntwo\r\n"},
        {"only a line end", "\r\n", "\r\n"},
    };
    const std::string head = "From: Sender <sender@outside.example>\r\nTo: user@corp.example\r\nSubject: picked\r\n";
    StartServer();
    std::filesystem::create_directory(File("pickup"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(File("pickup/mail.eml"), head + "\r\n" + c.body);
        cycle.LoadMessageQueue();
        ASSERT_EQ(cycle.m_Queue.size(), 1U);
        const std::string name = cycle.m_Queue.Load(0)->GetFileName();

        cycle.DeliverQueue();

        const std::vector<Session> sessions = server->Sessions(1);
        ASSERT_FALSE(sessions.empty());
        ASSERT_EQ(sessions.back().mails.size(), 1U);
        EXPECT_EQ(sessions.back().mails[0].data, head + "Message-ID: <" + name + "@zelmor.example>\r\n\r\n" + c.sent);
        EXPECT_EQ(cycle.m_Queue.size(), 0U);
        server = nullptr;
        StartServer();
    }
}
