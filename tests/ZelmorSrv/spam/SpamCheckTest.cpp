// The spam check without DNS zones: the word lists, the three modes on real
// message files, the marks, and what is logged.

#include "tests/ZelmorSrv/spam/SpamTestFixture.h"

#include "common/ktText.h"

#include <filesystem>

namespace {

// The value of the header `name` in `text` ("" when it has none).
std::string HeaderOf(const std::string& text, const std::string& name)
{
    const std::size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + name.size() + 4;
    return text.substr(start, text.find("\r\n", start) - start);
}

// White before black: the first list that holds a word of the mail decides;
// an empty word decides nothing.
TEST_F(SpamTest, WhitelistBeforeBlacklist)
{
    struct Case {
        const char* name;
        std::vector<std::string> white; // subject words
        std::vector<std::string> black;
        bool spam;
        const char* header; // X-ZELMOR-SPAMCHECK
        const char* line;   // the log line of the decision
    };
    const Case cases[] = {
        {"in both lists",
         {"offer"},
         {"offer"},
         false,
         "Whitelisted - Subject contains 'offer'",
         "      Mail identified as NOT spam by whitelist entry Subject contains 'offer'"},
        {"black only, any case",
         {"nothing"},
         {"FREE"},
         true,
         "Blacklisted in own blacklist - Subject contains 'free'",
         "      Spam identified by blacklist entry Subject contains 'free'"},
        {"empty white word",
         {""},
         {"free"},
         true,
         "Blacklisted in own blacklist - Subject contains 'free'",
         "      Spam identified by blacklist entry Subject contains 'free'"},
        {"empty black word", {}, {""}, false, "", nullptr},
        {"in neither", {"nothing"}, {"none"}, false, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.clear();
        log.clear();
        settings.Whitelist.Subject = c.white;
        settings.Blacklist.Subject = c.black;
        Queue("offers@shop.example", "free offer");
        RunCheck();
        const auto message = Queued(0);
        EXPECT_EQ(message->m_bSpam, c.spam);
        EXPECT_TRUE(message->m_bSpamChecked);
        EXPECT_EQ(HeaderOf(FileOf(0), "X-ZELMOR-SPAMCHECK"), c.header);
        if (c.line != nullptr) {
            EXPECT_TRUE(Logged(c.line));
        }
        EXPECT_EQ(log.back(), c.spam ? "-> Mail is SPAM." : "-> Mail is not SPAM.");
        message->DeleteFile();
    }
}

// A decision header that came with the mail never reaches the company
// server: every one goes (any case, folded, blanks before the colon), with or
// without a decision of the check's own; other lines naming it stay.
TEST_F(SpamTest, ForgedDecisionHeadersGo)
{
    struct Case {
        const char* name;
        const char* forged; // header lines of the mail
        const char* black;  // sender word
        const char* header; // the decision after the check, "" for none
    };
    const Case cases[] = {
        {"clean mail", "X-ZELMOR-SPAMCHECK: Whitelisted - forged\r\n", "nothing", ""},
        {"two, any case, folded",
         "x-zelmor-spamcheck: Whitelisted - forged\r\nX-Zelmor-SpamCheck: Whitelisted\r\n - forged too\r\n", "shop",
         "Blacklisted in own blacklist - 'shop' in sender name"},
        {"blanks before the colon", "X-ZELMOR-SPAMCHECK : Whitelisted - forged\r\n", "nothing", ""},
        {"beside the real one", "X-ZELMOR-SPAMCHECK: Whitelisted - forged\r\n", "shop",
         "Blacklisted in own blacklist - 'shop' in sender name"},
    };
    const std::string other = "Comments: not X-ZELMOR-SPAMCHECK: here\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.clear();
        settings.Blacklist.Sender = {c.black};
        Queue("offers@shop.example", "offer", "", other + c.forged);
        RunCheck();
        const std::string text = FileOf(0);
        EXPECT_NE(text.find("\r\n" + other), std::string::npos);
        EXPECT_EQ(text.find("forged"), std::string::npos);
        EXPECT_EQ(ToLowerAscii(text).find("\r\nx-zelmor-spamcheck") == std::string::npos, *c.header == '\0');
        EXPECT_EQ(HeaderOf(text, "X-ZELMOR-SPAMCHECK"), c.header);
        Queued(0)->DeleteFile();
    }
}

TEST_F(SpamTest, EachModeOnARealMessageFile)
{
    struct Case {
        int mode;
        const char* tag;
        bool queued;
        const char* subject; // of the file
        const char* target;  // X-ZELMOR-TARGETADDRESS
    };
    const Case cases[] = {
        {0, "[SPAM]", true, "[SPAM] free offer", "spam@corp.example"},
        {0, "", true, "free offer", "spam@corp.example"},
        {1, "[SPAM]", true, "[SPAM] free offer", ""},
        {2, "[SPAM]", false, nullptr, nullptr},
        {7, "[SPAM]", true, "free offer", ""},
    };
    settings.Blacklist.Sender = {"shop.example"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        queue.clear();
        settings.Antispam_Mode = c.mode;
        settings.SpamSubjectTag = c.tag;
        Queue("someone@corp.example", "hello");
        Queue("offers@shop.example", "free offer");
        const std::string spamFile = Queued(1)->FilePath();
        RunCheck();
        ASSERT_EQ(queue.size(), c.queued ? 2u : 1u);
        EXPECT_EQ(Queued(0)->m_Sender, "someone@corp.example");
        EXPECT_EQ(HeaderOf(FileOf(0), "Subject"), "hello");
        if (!c.queued) {
            EXPECT_FALSE(std::filesystem::exists(spamFile));
            continue;
        }
        const auto spam = Queued(1);
        const std::string text = FileOf(1);
        EXPECT_TRUE(spam->m_bSpam);
        EXPECT_EQ(HeaderOf(text, "Subject"), c.subject);
        EXPECT_EQ(HeaderOf(text, "X-ZELMOR-SPAMCHECK"), "Blacklisted in own blacklist - 'shop.example' in sender name");
        EXPECT_EQ(HeaderOf(text, "X-ZELMOR-TARGETADDRESS"), c.target);
        EXPECT_EQ(spam->m_bDistribute, *c.target == '\0');
        if (*c.target != '\0') {
            EXPECT_EQ(spam->m_ForwardAllTo, c.target);
        }
        spam->DeleteFile();
        Queued(0)->DeleteFile();
    }
}

// A message is checked, and tagged, once: in a later run it only logs its
// line; a subject that already carries the tag gets no second one.
TEST_F(SpamTest, ChecksAndTagsOnce)
{
    settings.Blacklist.Sender = {"shop.example"};
    Queue("offers@shop.example", "free offer");
    Queue("again@shop.example", "[spam] tagged before");
    RunCheck();
    EXPECT_EQ(HeaderOf(FileOf(0), "Subject"), "[SPAM] free offer");
    EXPECT_EQ(HeaderOf(FileOf(1), "Subject"), "[spam] tagged before");

    log.clear();
    RunCheck();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Checking emails for SPAM...",
                       "Spamcheck mail from offers@shop.example, subject \"[SPAM] free offer \"...",
                       "Spamcheck mail from again@shop.example, subject \"[spam] tagged before \"..."}));
    EXPECT_EQ(HeaderOf(FileOf(0), "Subject"), "[SPAM] free offer");
}

// Outgoing mail taken by the relay's listener is never checked, tagged,
// diverted or deleted, in any mode; nothing is logged for it.
TEST_F(SpamTest, OutgoingMailIsNotChecked)
{
    settings.Blacklist.Sender = {"corp.example"};
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        queue.clear();
        log.clear();
        settings.Antispam_Mode = mode;
        Queue("bob@corp.example", "order");
        auto outgoing = Queued(0);
        outgoing->m_nType = 1;
        queue.Store(0, *outgoing);
        const std::string before = FileOf(0);
        RunCheck();
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(FileOf(0), before);
        EXPECT_FALSE(Queued(0)->m_bSpamChecked || Queued(0)->m_bSpam);
        EXPECT_TRUE(Queued(0)->m_bDistribute);
        EXPECT_TRUE(log.empty());
        Queued(0)->DeleteFile();
    }
}

TEST_F(SpamTest, PassedOverOrSwitchedOff)
{
    settings.Blacklist.Sender = {""}; // would have caught every mail before
    settings.Blacklist.Subject = {"offer"};
    Queue("a@shop.example", "offer one");
    Queue("b@shop.example", "offer two");
    auto virus = Queued(0);
    virus->m_bVirusFound = true;
    queue.Store(0, *virus);
    auto deleted = Queued(1);
    deleted->m_bDelete = true;
    queue.Store(1, *deleted);
    RunCheck();
    EXPECT_FALSE(Queued(0)->m_bSpamChecked || Queued(1)->m_bSpamChecked);
    EXPECT_EQ(log.size(), 3u); // the heading and one line per mail

    log.clear();
    settings.Enable_Antispam = false;
    Queue("c@shop.example", "offer three");
    RunCheck();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(Queued(2)->m_bSpamChecked);
}

} // namespace
