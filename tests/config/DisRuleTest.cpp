/*
 * Tests the mail distribution rules: single conditions (DisRuleIF) matched against a message's
 * fields or its stored file, whole rules (DisRule) that combine conditions and route, copy or
 * delete a message, and the rule's text, registry and editor round trips. The fixture's Mail
 * writes a fresh message file and Condition builds one condition, so each case starts from its own
 * state. Rule tests read the outcome of Apply from the message flags, the queue and the log string
 * it fills.
 */
#include "tests/config/ConfigTestSupport.h"

#include "common/ktException.h"
#include "config/RuleEditor.h"
#include "message/MessageStore.h"

#include <fstream>

namespace {

// A message with the given metadata and a stored file of `size` bytes.
class DisRuleTest : public MailConfigTest {
protected:
    // The file is filled with `size` bytes of 'x', so a text condition searching for "x" finds it
    // whenever the file is actually read.
    std::unique_ptr<cMessage> Mail(std::size_t size = 100)
    {
        auto mail = std::make_unique<cMessage>();
        mail->m_Recipients = "alice@example.com;bob@example.com";
        mail->m_Sender = "Sender@Spammer.example";
        mail->m_Subject = "Cheap Watches";
        mail->m_AttachmentNames = "invoice.PDF";
        mail->m_RecipientList = {"alice@example.com", "bob@example.com"};
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the message is returned.
        std::ofstream(mail->FilePath(), std::ios::binary) << std::string(size, 'x');
        return mail;
    }

    // Returns a shared pointer because DisRule keeps its conditions as a vector of shared
    // pointers.
    static std::shared_ptr<DisRuleIF> Condition(int type, std::string phrase, bool invert = false)
    {
        auto condition = std::make_shared<DisRuleIF>();
        condition->IFtype = type;
        condition->IF_Parameter = std::move(phrase);
        condition->Invert = invert;
        return condition;
    }
};

TEST_F(DisRuleTest, ConditionsMatchWithoutRegardToCase)
{
    struct Case {
        int type;
        const char* phrase;
        bool invert;
        bool holds;
    };
    // Types 0 to 3 search recipients, sender, subject and attachment names, as the Describe test
    // names them. An empty phrase holds, and inverting it fails. Type 9 holds for nothing, while
    // type -1 inverted holds, so an unknown type counts as no match before the inversion is
    // applied.
    const Case cases[] = {
        {0, "BOB@", false, true},
        {0, "carol", false, false},
        {1, "spammer", false, true},
        {1, "SPAMMER", true, false},
        {2, "cheap watches", false, true},
        {2, "CHEAP", false, true},
        {2, "rolex", true, true},
        {3, ".pdf", false, true},
        {3, "", false, true},
        {3, "", true, false},
        {9, "", false, false},
        {-1, "", true, true},
    };
    auto mail = Mail();
    for (const Case& t : cases)
        EXPECT_EQ(Condition(t.type, t.phrase, t.invert)->Matches(*mail), t.holds)
            << t.type << " '" << t.phrase << "' invert " << t.invert;
}

TEST_F(DisRuleTest, BodyAndHeaderConditionsSearchTheFile)
{
    auto mail = Mail();
    // The blank CRLF line splits header from body: body conditions see only text after it and
    // header conditions only the lines before it.
    std::ofstream(mail->FilePath(), std::ios::binary | std::ios::trunc)
        << "Subject: Hello\r\nX-Campaign: Spring Sale\r\n\r\nBuy CHEAP pills now\r\n";
    struct Case {
        int type;
        const char* phrase;
        bool holds;
    } const cases[] = {
        {DisRuleIF::kBodyText, "cheap pills", true},
        {DisRuleIF::kBodyText, "spring sale", false},
        {DisRuleIF::kHeaderLines, "spring sale", true},
        {DisRuleIF::kHeaderLines, "cheap pills", false},
    };
    for (const Case& t : cases)
        EXPECT_EQ(Condition(t.type, t.phrase)->Matches(*mail), t.holds) << t.type << " '" << t.phrase << "'";
}

TEST_F(DisRuleTest, TextConditionSkipsFilesAtTheSizeLimit)
{
    // At or above the limit the body is not read: an inverted condition holds.
    auto condition = Condition(DisRuleIF::kBodyText, "x", true);
    // With a limit of 2, the cases treat a 2048-byte file as already at the limit, so the limit
    // behaves as 2 × 1024 bytes.
    condition->CheckTextIfSmaller = true;
    condition->CheckTextIfSmallerThan = 2;
    for (std::size_t size : {2048u, 5000u}) {
        auto mail = Mail(size);
        EXPECT_TRUE(condition->Matches(*mail)) << size;
        // Not inverted, the same skipped read gives false, so skipping counts as a miss that the
        // inversion then flips.
        condition->Invert = false;
        EXPECT_FALSE(condition->Matches(*mail)) << size;
        // Restores the inversion so the next size is checked in the same state.
        condition->Invert = true;
    }
    // A missing message file is an error, not a miss.
    auto mail = Mail();
    // The default 100-byte file is below the limit, so Matches tries to read it and throws instead
    // of reporting a miss.
    std::filesystem::remove(mail->FilePath());
    EXPECT_THROW(condition->Matches(*mail), ktException);
}

TEST_F(DisRuleTest, ApplyCombinesConditionsAndActs)
{
    const auto yes = [] { return Condition(DisRuleIF::kSubject, "watches"); };
    const auto no = [] { return Condition(DisRuleIF::kSubject, "nothing"); };
    struct Case {
        const char* name;
        int connectedBy;
        std::vector<std::shared_ptr<DisRuleIF>> conditions;
        int action;
        bool stop;
        bool matches;
    };
    // connected_by 1 joins with AND, so an empty AND holds and an empty OR does not. The value 5
    // with two misses fails. Action 3 matches but changes nothing and logs nothing, yet Apply
    // still reports the stop.
    const Case cases[] = {
        {"and-empty", 1, {}, DisRule::kRoute, true, true},
        {"or-empty", 0, {}, DisRule::kRoute, true, false},
        {"and-yes-no", 1, {yes(), no()}, DisRule::kDelete, true, false},
        {"and-yes-yes", 1, {yes(), yes()}, DisRule::kDelete, true, true},
        {"or-no-yes", 0, {no(), yes()}, DisRule::kCopy, true, true},
        {"or-other-no-no", 5, {no(), no()}, DisRule::kCopy, true, false},
        {"and-yes-copy-nostop", 1, {yes()}, DisRule::kCopy, false, true},
        {"and-yes-unknown-action", 1, {yes()}, 3, true, true},
        {"or-yes-route-nostop", 0, {yes()}, DisRule::kRoute, false, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        DisRule rule;
        rule.Name = "R;1";
        rule.connected_by = t.connectedBy;
        rule.RuleIFs = t.conditions;
        rule.THEN = t.action;
        rule.THEN_Parameter = "target@example.com";
        rule.Stop_Rule_Processing_here = t.stop;
        auto mail = Mail();
        cMessageQueue queue;
        // Apply overwrites this text, leaving it empty when no action was taken.
        std::string log = "left over";

        // Apply returns true only for a matching rule with the stop flag set. A match without it
        // lets later rules run.
        EXPECT_EQ(rule.Apply(*mail, log, queue), t.matches && t.stop);

        const bool routed = t.matches && t.action == DisRule::kRoute;
        const bool copied = t.matches && t.action == DisRule::kCopy;
        const bool deleted = t.matches && t.action == DisRule::kDelete;
        EXPECT_EQ(mail->m_ForwardAllTo, routed ? "target@example.com" : "");
        // Only routing clears m_bDistribute. Copying and deleting leave it set on the original.
        EXPECT_EQ(mail->m_bDistribute, !routed);
        const std::vector<std::string> original = {"alice@example.com", "bob@example.com"};
        const std::vector<std::string> target = {"target@example.com"};
        EXPECT_EQ(mail->m_RecipientList, routed ? target : original);
        EXPECT_EQ(mail->m_bDelete, deleted);
        // Routing replaces m_RecipientList with the target but leaves the m_Recipients string
        // unchanged.
        EXPECT_EQ(mail->m_Recipients, "alice@example.com;bob@example.com");
        ASSERT_EQ(queue.size(), copied ? 1u : 0u);
        if (copied) {
            // A copy is a new queued message with its own file of equal size, sent only to the
            // target, while the original keeps its recipients.
            const std::unique_ptr<cMessage> loaded = queue.Load(0);
            const cMessage& copy = *loaded;
            EXPECT_NE(copy.GetFileName(), mail->GetFileName());
            EXPECT_EQ(copy.GetSize(), mail->GetSize());
            EXPECT_EQ(copy.m_ForwardAllTo, "target@example.com");
            EXPECT_FALSE(copy.m_bDistribute);
            EXPECT_EQ(copy.m_Recipients, "target@example.com");
            EXPECT_EQ(copy.m_RecipientList, std::vector<std::string>{"target@example.com"});
            EXPECT_EQ(copy.m_Subject, mail->m_Subject);
        }
        std::string expectedLog;
        if (routed)
            expectedLog = "Rule 'R;1' caused the email to be routed to target@example.com.";
        else if (copied)
            expectedLog = "Rule 'R;1' caused a copy of the email to be sent to target@example.com.";
        else if (deleted)
            expectedLog = "Rule 'R;1' caused the email to be deleted.";
        EXPECT_EQ(log, expectedLog);
    }
}

TEST_F(DisRuleTest, TextFormRoundTripsAndHonoursVersions)
{
    DisRule rule;
    rule.Name = "a;b?c\xC3\xA9";
    rule.connected_by = 0;
    rule.THEN = 1;
    rule.THEN_Parameter = "x?s;y";
    rule.Stop_Rule_Processing_here = false;
    auto condition = Condition(4, "?q;\xFF", true);
    condition->CheckTextIfSmaller = true;
    condition->CheckTextIfSmallerThan = 12;
    rule.RuleIFs = {condition, Condition(1, "")};
    // Fields are separated by ';', with '?' escaped as "?q" and ';' as "?s", and other bytes left
    // as they are. The order is name, connected_by, THEN, parameter, stop and the condition count.
    // Then each condition writes type, phrase, invert, size check and limit.
    EXPECT_EQ(rule.ToText(), "a?sb?qc\xC3\xA9;0;1;x?qs?sy;0;2;4;?qq?s\xFF;1;1;12;1;;0;0;0;");

    const std::string whole = rule.ToText() + "rest;";
    std::string_view text = whole;
    DisRule read;
    // FromText takes the rule off the front of the view, and version 41 reads every field written
    // by ToText.
    read.FromText(text, 41);
    EXPECT_EQ(read.ToText(), rule.ToText());
    EXPECT_EQ(text, "rest;");

    struct Case {
        int version;
        const char* text;
        bool stop;
        bool sizeCheck;
        int limit;
    };
    // Version 6 has no stop field, so stop reads as 1. Versions 7 to 16 read a stop field after
    // the parameter. From version 17, each condition also carries the size check and limit, here 1
    // and 9.
    const Case cases[] = {
        {6, "n;1;0;t;1;5;s;0;", true, false, 0},
        {7, "n;1;0;t;0;1;5;s;0;", false, false, 0},
        {16, "n;1;0;t;0;1;5;s;0;", false, false, 0},
        {17, "n;1;0;t;1;1;5;s;0;1;9;", true, true, 9},
    };
    for (const Case& t : cases) {
        std::string_view input = t.text;
        DisRule r;
        r.FromText(input, t.version);
        EXPECT_EQ(r.Stop_Rule_Processing_here, t.stop) << t.version;
        ASSERT_EQ(r.RuleIFs.size(), 1u) << t.version;
        EXPECT_EQ(r.RuleIFs[0]->IFtype, 5);
        EXPECT_EQ(r.RuleIFs[0]->IF_Parameter, "s");
        EXPECT_EQ(r.RuleIFs[0]->CheckTextIfSmaller, t.sizeCheck) << t.version;
        EXPECT_EQ(r.RuleIFs[0]->CheckTextIfSmallerThan, t.limit) << t.version;
        EXPECT_TRUE(input.empty()) << t.version;
    }

    // A count that promises more than the text holds stops at its end.
    std::string_view cut = "n;1;0;t;1;2000000000;2;s;0;";
    DisRule r;
    // Only one condition follows the huge count, so reading ends with one condition and no error.
    r.FromText(cut, 41);
    EXPECT_EQ(r.RuleIFs.size(), 1u);
}

TEST_F(DisRuleTest, RegistryRoundTripAndReadDefaults)
{
    DisRule rule;
    rule.Name = "n;\xC3\xA9";
    rule.connected_by = 1;
    rule.THEN = 2;
    rule.THEN_Parameter = "p";
    rule.Stop_Rule_Processing_here = false;
    auto condition = Condition(3, "file?", true);
    condition->CheckTextIfSmaller = true;
    condition->CheckTextIfSmallerThan = 7;
    rule.RuleIFs = {condition, Condition(5, "hdr")};
    {
        ktRegistry_Key key(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(key.CreateKey("SOFTWARE\\Zelmor\\Rules\\1", KEY_ALL_ACCESS));
        // The rule is written into the key just created and read back through a separately opened
        // handle of the same path.
        ASSERT_TRUE(rule.SaveToRegistry(key));
        ktRegistry_Key again(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(again.OpenKey("SOFTWARE\\Zelmor\\Rules\\1", KEY_ALL_ACCESS));
        EXPECT_EQ(DisRule::LoadFromRegistry(again).ToText(), rule.ToText());
    }

    // Missing values: OR, the name "noname", and kind 0 with "unknown" for a
    // condition below the count whose subkey is missing (created by the read).
    PutNumber("Zelmor\\Rules\\2", "nRuleIFs", 2);
    PutNumber("Zelmor\\Rules\\2\\1", "IFtype", 2);
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.OpenKey("SOFTWARE\\Zelmor\\Rules\\2", KEY_ALL_ACCESS));
    const DisRule read = DisRule::LoadFromRegistry(key);
    // Defaults shown: connected_by 0, THEN 0, empty parameter and stop 1. The first condition
    // keeps its stored type 2 but its phrase reads as "unknown".
    EXPECT_EQ(read.ToText(), "noname;0;0;;1;2;2;unknown;0;0;0;0;unknown;0;0;0;");
    EXPECT_TRUE(KeyExists("Zelmor\\Rules\\2\\2"));
}

// Changes the working rule in three ways: its name, its first condition through the shared
// pointer, and an added condition. Then it returns `confirm` as the dialog's answer.
class ScriptedEditor : public RuleEditor {
public:
    bool EditRule(DisRule& working) override
    {
        working.Name = "edited";
        working.RuleIFs.front()->IF_Parameter = "changed in place";
        working.RuleIFs.push_back(std::make_shared<DisRuleIF>());
        return confirm;
    }
    bool EditCondition(DisRuleIF& working) override
    {
        working.IF_Parameter = "edited";
        return confirm;
    }
    bool confirm = false;
};

TEST_F(DisRuleTest, EditGoesThroughTheInstalledEditor)
{
    DisRule rule;
    rule.Name = "original";
    rule.RuleIFs = {Condition(2, "phrase")};
    // With no editor installed, Edit reports false and touches nothing.
    EXPECT_FALSE(rule.Edit()); // no editor installed
    EXPECT_FALSE(rule.RuleIFs[0]->Edit());
    EXPECT_EQ(rule.Name, "original");

    ScriptedEditor editor;
    SetRuleEditor(&editor);
    // Cancelled: the rule and its conditions stay as they were, also a
    // condition that the dialog changed in place.
    const std::shared_ptr<DisRuleIF> before = rule.RuleIFs[0];
    EXPECT_FALSE(rule.Edit());
    EXPECT_EQ(rule.Name, "original");
    ASSERT_EQ(rule.RuleIFs.size(), 1u);
    // On cancel the same condition object remains and its phrase is untouched. The editor
    // therefore worked on separate copies of the conditions, not on the rule's own.
    EXPECT_EQ(rule.RuleIFs[0], before);
    EXPECT_EQ(rule.RuleIFs[0]->IF_Parameter, "phrase");
    EXPECT_FALSE(rule.RuleIFs[0]->Edit());
    EXPECT_EQ(rule.RuleIFs[0]->IF_Parameter, "phrase");

    editor.confirm = true;
    EXPECT_TRUE(rule.Edit());
    EXPECT_EQ(rule.Name, "edited");
    EXPECT_EQ(rule.RuleIFs.size(), 2u);
    // On confirm, the rule takes over the working copy, including its added condition and the
    // copied condition that the editor changed.
    EXPECT_EQ(rule.RuleIFs[0]->IF_Parameter, "changed in place");
    EXPECT_EQ(before->IF_Parameter, "phrase"); // a shallow copy elsewhere keeps the old condition
    EXPECT_TRUE(rule.RuleIFs[0]->Edit());
    EXPECT_EQ(rule.RuleIFs[0]->IF_Parameter, "edited");
    // The editor is a local object, so it is uninstalled before it goes out of scope and later
    // tests see no editor.
    SetRuleEditor(nullptr);
}

TEST_F(DisRuleTest, DescribeNamesThePlace)
{
    // The phrase "AbC" appears lower-cased, the inversion is not shown, and type 6 has no place
    // name and prints "?".
    const std::pair<int, const char*> cases[] = {{0, "'abc' in TO"},
                                                 {1, "'abc' in FROM"},
                                                 {2, "'abc' in SUBJECT"},
                                                 {3, "'abc' in FILENAME"},
                                                 {4, "'abc' in text"},
                                                 {5, "'abc' in mail header"},
                                                 {6, "?"}};
    for (const auto& [type, text] : cases)
        EXPECT_EQ(Condition(type, "AbC", true)->Describe(), text);
}

} // namespace
