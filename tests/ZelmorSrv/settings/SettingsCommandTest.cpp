#include "ZelmorSrv/settings/SettingsCommand.h"
#include "tests/config/ConfigTestSupport.h"

#include <gmock/gmock.h>

#include <sstream>

namespace {

class SettingsCommandTest : public ConfigTest {
protected:
    int Run(const std::vector<std::string>& args, const std::string& input = "")
    {
        std::istringstream in(input);
        out.str("");
        err.str("");
        return RunSettingsCommand(args, in, out, err);
    }

    Zelmor_Configuration Loaded()
    {
        Zelmor_Configuration settings;
        settings.LoadConfiguration();
        return settings;
    }

    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(SettingsCommandTest, SetsValuesAccountsAndDomainsAndAsksForAReload)
{
    EXPECT_EQ(Run({"set", "SMTP", "Server", "mail.corp.example"}), 0);
    EXPECT_EQ(Run({"set-number", "SMTP", "Port", "2525"}), 0);
    EXPECT_EQ(Run({"add-domain", "Corp.Example"}), 0);
    EXPECT_EQ(Run({"add-account", "--imap", "--tls", "--keep", "2", "--days", "7", "imap.isp.example", "anna"},
                  "se\"cr\\et\r\n"),
              0);
    EXPECT_EQ(Stored("Zelmor\\General", "Updated"), "1");

    const Zelmor_Configuration settings = Loaded();
    EXPECT_EQ(settings.Server, "mail.corp.example");
    EXPECT_EQ(settings.Port, 2525);
    EXPECT_EQ(settings.Domains, std::vector<std::string>{"corp.example"});
    ASSERT_EQ(settings.Accounts.size(), 1U);
    const POP3_IMAP_Properties& account = settings.Accounts[0];
    EXPECT_EQ(account.Server, "imap.isp.example");
    EXPECT_EQ(account.Username, "anna");
    EXPECT_EQ(account.Password, "se\"cr\\et");
    EXPECT_TRUE(account.IMAP_not_POP);
    EXPECT_TRUE(account.SSL);
    EXPECT_EQ(account.Port, 993);
    EXPECT_EQ(account.Leave_Mail_on_Host, 2);
    EXPECT_EQ(account.Leave_Mail_on_Host_days, 7);
    // The password is stored scrambled and never shown.
    EXPECT_NE(Stored("Zelmor\\POP3\\0", "Password"), "se\"cr\\et");
    EXPECT_EQ(Run({"show"}), 0);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("0: anna@imap.isp.example IMAP+TLS anna@imap.isp.example:993 keep 2"));
    EXPECT_THAT(out.str(), ::testing::Not(::testing::HasSubstr("cr\\et")));

    EXPECT_EQ(Run({"remove-account", "0"}), 0);
    EXPECT_TRUE(Loaded().Accounts.empty());
}

TEST_F(SettingsCommandTest, BadCommandsChangeNothing)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"set", "SMTP", "Server"},
        {"set-number", "SMTP", "Port", "25x"},
        {"set", "POP3\\0", "Password", "plain"},
        {"add-account", "only-a-server"},
        {"add-account", "--keep", "5", "pop.example", "u"},
        {"add-account", "--port", "pop.example", "u"},
        {"remove-account", "0"},
    };
    for (const auto& args : bad) {
        EXPECT_NE(Run(args), 0) << ::testing::PrintToString(args);
        EXPECT_FALSE(err.str().empty());
    }
    EXPECT_NE(Stored("Zelmor\\General", "Updated"), "1");
    EXPECT_TRUE(Loaded().Accounts.empty());
}

} // namespace
