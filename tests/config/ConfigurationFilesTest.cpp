/*
 * Tests the parts of the configuration read from files and the listing of local addresses, using
 * files written into the test's work folder, which the fixture makes the program folder. The tests
 * cover parsing rules.txt and whitelist.txt into forwards and a whitelist, rewriting recipients
 * with the case prefixes, reading replacements.csv into sender replacements, matching those
 * replacements without regard to case, and filling the address list with its automatic choices.
 * Each test writes its files, calls the load, and checks the resulting members.
 */
#include "tests/config/ConfigTestSupport.h"

#include "common/ktAddressExtraction.h"
#include "common/ktException.h"
#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/TestFiles.h"

namespace {

// "pattern -> target" per entry.
std::vector<std::string> Forwards(const Zelmor_Configuration& c)
{
    // Each forward is shown as "pattern -> target", so a forward with an empty target ends in "->
    // " and the spaces in an untrimmed pattern stay visible.
    std::vector<std::string> out;
    for (const sVESTRAL_forward& f : c.VestralForwards)
        out.push_back(f.Pattern + " -> " + f.Target);
    return out;
}

class ConfigurationFilesTest : public ConfigTest {
protected:
    // The three prefixes are set so that each expected recipient text shows which case applied:
    // K1, K2 or K3.
    ConfigurationFilesTest()
    {
        m_Config.prefix_case_1 = "K1:";
        m_Config.prefix_case_2 = "K2:";
        m_Config.prefix_case_3 = "K3:";
    }
    // Members are initialised after the ConfigTest base, so m_Work already exists here. Pointing
    // the program folder at the work folder makes the loads read the files the tests write there.
    const ProgramFolderForTest m_ProgramFolder{m_Work.Path().string() + "/"};
    Zelmor_Configuration m_Config;
};

TEST_F(ConfigurationFilesTest, RulesFileLines)
{
    // Each case gives the file text and the forwards expected after loading it.
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> forwards;
    } cases[] = {
        {"pattern with an empty target", "@Kunde.example;\n", {"@kunde.example -> "}},
        {"target lower-cased and trimmed, pattern kept untrimmed",
         " @b.example ; Chef@B.Example \n",
         {" @b.example  -> chef@b.example"}},
        {"no separator", "@c.example\n", {"@c.example -> "}},
        {"empty lines and bare separators skipped",
         "\n;\n  \n@d.example;x@d.example",
         {"   -> ", "@d.example -> x@d.example"}},
        {"target split at the first separator", "@e.example;a@e.example;b\n", {"@e.example -> a@e.example;b"}},
    };
    // Every case runs twice, once with LF and once with CR LF line endings, and both runs must
    // give the same forwards.
    for (const char* ending : {"\n", "\r\n"}) {
        for (const auto& c : cases) {
            // A line of two spaces is not skipped: it gives the pattern "  " with an empty target,
            // shown as "   -> ".
            SCOPED_TRACE(std::string(c.name) + (ending[0] == '\r' ? " (CR LF)" : " (LF)"));
            std::string file = c.file;
            // After "\n" is replaced by "\r\n" at position at, the "\n" sits at at + 1, so the
            // search resumes at at + 2. With LF nothing is replaced and the loop only walks the
            // text.
            for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 2))
                if (ending[0] == '\r')
                    file.replace(at, 1, "\r\n");
            WriteTextFile(m_Work / "rules.txt", file);
            // The same object is loaded for every case, and only the current file's forwards are
            // expected, so each load replaces the earlier ones.
            m_Config.LoadVestralRules();
            EXPECT_EQ(Forwards(m_Config), c.forwards);
        }
    }
}

TEST_F(ConfigurationFilesTest, RulesFileErrorsKeepTheLists)
{
    // A first good load sets the lists that the failing loads below must leave untouched. The
    // whitelist entry comes back lower-cased.
    WriteTextFile(m_Work / "rules.txt", "@a.example;x@a.example\n");
    WriteTextFile(m_Work / "whitelist.txt", "Boss@Firma.example\n");
    m_Config.LoadVestralRules();
    const auto forwards = Forwards(m_Config);
    const auto whitelist = m_Config.VestralWhitelist;
    ASSERT_EQ(whitelist, std::vector<std::string>{"boss@firma.example"});

    WriteTextFile(m_Work / "rules.txt", "@a.example;\r\n@b.example;no address here\r\n");
    try {
        m_Config.LoadVestralRules();
        FAIL() << "no error";
    } catch (const ktException& e) {
        EXPECT_EQ(e.GetText(), "VESTRAL: Fehler in rules.txt bei Mailadresse in Zeile 2.");
    }
    // A missing rules.txt throws a second error of its own.
    std::filesystem::remove(m_Work / "rules.txt");
    try {
        m_Config.LoadVestralRules();
        FAIL() << "no error";
    } catch (const ktException& e) {
        EXPECT_EQ(e.GetText(), "VESTRAL: Konnte rules.txt Datei nicht \xc3\xb6"
                               "ffnen");
    }
    // After both failures the forwards and the whitelist are still those of the first load.
    EXPECT_EQ(Forwards(m_Config), forwards);
    EXPECT_EQ(m_Config.VestralWhitelist, whitelist);

    // Without whitelist.txt the whitelist is empty.
    std::filesystem::remove(m_Work / "whitelist.txt");
    WriteTextFile(m_Work / "rules.txt", "@a.example;\n");
    m_Config.LoadVestralRules();
    EXPECT_TRUE(m_Config.VestralWhitelist.empty());
}

TEST_F(ConfigurationFilesTest, RecipientTextByCase)
{
    WriteTextFile(m_Work / "rules.txt", "@kunde.example;\n@partner.example;Zentrale@Firma.example\n@doppelt.example;\n"
                                        "ppelt.example\n");
    WriteTextFile(m_Work / "whitelist.txt", "  Vorstand@Firma.example \n");
    m_Config.LoadVestralRules();

    // The expected outcomes are: K1 when no rule applies and the recipient is kept, K2 when the
    // rule's target is empty, K3 when the target replaces the recipient, and no prefix for a
    // whitelisted recipient. The whitelist was stored lower-cased, and a mixed-case recipient
    // still gets K2.
    const struct {
        const char* sender;
        const char* recipient;
        const char* result;
    } cases[] = {
        {"Kauf@Kunde.example ", "bob@firma.example", "K2:bob@firma.example"},
        {"info@partner.example", "bob@firma.example", "K3:zentrale@firma.example"},
        {"info@partner.example", "bob@other.example", "K1:bob@other.example"},
        {"x@doppelt.example", "bob@firma.example", "K2:bob@firma.example;K2:bob@firma.example"},
        {"x@unknown.example", "bob@firma.example", "K1:bob@firma.example"},
        {"x@kunde.example", "vorstand@firma.example", "vorstand@firma.example"},
        {"x@kunde.example", "Vorstand@Firma.example", "K2:Vorstand@Firma.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_Config.ResolveVestralRecipients(c.sender, c.recipient), c.result) << c.sender << " " << c.recipient;

    // With a rules file that holds only an empty line, the recipient comes back unchanged and
    // without even the K1 prefix.
    WriteTextFile(m_Work / "rules.txt", "\n");
    m_Config.LoadVestralRules();
    EXPECT_EQ(m_Config.ResolveVestralRecipients("x@kunde.example", "bob@firma.example"), "bob@firma.example");
}

TEST_F(ConfigurationFilesTest, ReplacementLines)
{
    // A missing replacements.csv must keep the list as it was.
    m_Config.FromReplacements = {{"kept", "Kept"}};
    m_Config.LoadReplacements();
    ASSERT_EQ(m_Config.FromReplacements.size(), 1u) << "a missing file changes nothing";

    // Only three pairs are expected to survive: "a,Name", "no comma here" and "xy,z" are dropped.
    // The remaining lines are trimmed at the ends but keep inner spaces, split at the first comma,
    // and replace the earlier "kept" entry.
    WriteTextFile(m_Work / "replacements.csv", "a,Name\r\n"
                                               "ab,cd\r\n"
                                               "  Shop@Example , Der  Shop  \r\n"
                                               "no comma here\r\n"
                                               "xy,z\r\n"
                                               "list@x.example,Liste, mit Komma\n");
    m_Config.LoadReplacements();
    std::vector<std::string> pairs;
    for (const sFROM_replacement& r : m_Config.FromReplacements)
        pairs.push_back(r.FromText + "|" + r.DisplayName);
    EXPECT_EQ(pairs, (std::vector<std::string>{"ab|cd", "Shop@Example|Der  Shop", "list@x.example|Liste, mit Komma"}));
}

TEST_F(ConfigurationFilesTest, SenderReplacementIgnoresCase)
{
    // Both entries match the first sender, and the expected result uses "Shop News", the first
    // entry in list order. The result puts the matched entry's FromText in parentheses before the
    // address.
    m_Config.FromReplacements = {{"Newsletter@Shop.example", "Shop News"}, {"shop.example", "Shop"}};
    const struct {
        const char* from;
        bool replaced;
        const char* result;
    } cases[] = {
        {"\"News\" <newsletter@shop.example>", true, "Shop News (Newsletter@Shop.example) <newsletter@shop.example>"},
        {"sales@SHOP.example, Other <last@other.example>", true, "Shop (shop.example) <last@other.example>"},
        {"someone@else.example", false, "unchanged"},
        {"shop.example without an address", false, "unchanged"},
    };
    for (const auto& c : cases) {
        // Starting from "unchanged" shows that a sender that is not replaced leaves the output
        // text untouched.
        std::string result = "unchanged";
        EXPECT_EQ(m_Config.ReplaceSender(c.from, result), c.replaced) << c.from;
        EXPECT_EQ(result, c.result) << c.from;
    }
}

TEST_F(ConfigurationFilesTest, LocalAddresses)
{
    // An injected source replaces the machine's interfaces. The list always begins with "Default"
    // and "Automatic", and both automatic picks take the first address.
    m_Config.SetLocalAddressSource([] { return std::vector<std::string>{"192.0.2.7", "198.51.100.3"}; });
    m_Config.ListLocalAddresses();
    EXPECT_EQ(m_Config.LocalAddresses, (std::vector<std::string>{"Default", "Automatic", "192.0.2.7", "198.51.100.3"}));
    EXPECT_EQ(m_Config.AutoExternalAddress, "192.0.2.7");
    EXPECT_EQ(m_Config.AutoInternalAddress, "192.0.2.7");

    // An external address that is already set stays, even when the source no longer offers it,
    // while an empty internal one is filled with the first offered address.
    m_Config.AutoExternalAddress = "203.0.113.1";
    m_Config.AutoInternalAddress.clear();
    m_Config.SetLocalAddressSource([] { return std::vector<std::string>{"198.51.100.3"}; });
    m_Config.ListLocalAddresses();
    EXPECT_EQ(m_Config.AutoExternalAddress, "203.0.113.1");
    EXPECT_EQ(m_Config.AutoInternalAddress, "198.51.100.3");

    // With no addresses only the two fixed entries remain, and the internal pick keeps its earlier
    // value instead of being cleared.
    m_Config.SetLocalAddressSource([] { return std::vector<std::string>{}; });
    m_Config.ListLocalAddresses();
    EXPECT_EQ(m_Config.LocalAddresses, (std::vector<std::string>{"Default", "Automatic"}));
    EXPECT_EQ(m_Config.AutoInternalAddress, "198.51.100.3");
}

// Reads the real interfaces: each entry after the two fixed ones must be exactly one dotted IPv4
// address and must not start with "127.".
TEST_F(ConfigurationFilesTest, MachineAddressesComeFromTheInterfaces)
{
    Zelmor_Configuration c;
    c.ListLocalAddresses();
    ASSERT_GE(c.LocalAddresses.size(), 2u);
    for (std::size_t i = 2; i < c.LocalAddresses.size(); ++i) {
        std::vector<std::string> dotted;
        ExtractIPv4Addresses(c.LocalAddresses[i], dotted);
        EXPECT_EQ(dotted, std::vector<std::string>{c.LocalAddresses[i]});
        EXPECT_FALSE(c.LocalAddresses[i].starts_with("127.")) << "a loopback address is no choice";
    }
}

} // namespace
