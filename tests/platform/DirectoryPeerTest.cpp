#include "platform/directory/Directory.h"

#include "tests/peers/SlapdPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <unistd.h>

namespace platform {
void PrintTo(DirectorySearchResult result, std::ostream* out)
{
    static const char* const kNames[] = {"Found", "NotFound", "Unavailable"};
    *out << kNames[static_cast<int>(result)];
}
} // namespace platform

namespace {

// The data is readable only to the identity of this process as seen over the
// Unix socket, so a search that finds it proves the SASL bind was made.
SlapdSetup HiddenDirectory()
{
    const std::string self = "gidNumber=" + std::to_string(getgid()) + "+uidNumber=" + std::to_string(getuid()) +
                             ",cn=peercred,cn=external,cn=auth";
    return {
        "dc=example,dc=test",
        MailDirectorySchema(),
        "dn:\ndefaultNamingContext: dc=example,dc=test\n",
        "dn: dc=example,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n\n"
        "dn: cn=anna,dc=example,dc=test\nobjectClass: person\nobjectClass: mailRecipient\ncn: anna\nsn: anna\n"
        "proxyAddresses: SMTP:anna@example.test\n",
        "access to dn.base=\"\" by * read\n"
        "access to dn.subtree=\"dc=example,dc=test\" by dn.exact=\"" +
            self + "\" read by * none\n",
    };
}

class DirectoryPeerTest : public ::testing::Test {
protected:
    // libldap reads its configuration once per process: set it before the first use.
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<SlapdPeer>(HiddenDirectory());
        startError_ = server_->Start();
        const std::string conf = server_->Folder() / "ldap.conf";
        std::ofstream(conf) << "SASL_MECH EXTERNAL\n";
        setenv("LDAPCONF", conf.c_str(), 1);
        setenv("LDAPRC", "zelmor-test-no-ldaprc", 1);
        setenv("LDAPURI", server_->SocketUri().c_str(), 1);
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_EQ(startError_, ""); }

    static std::unique_ptr<SlapdPeer> server_;
    static std::string startError_;
};

std::unique_ptr<SlapdPeer> DirectoryPeerTest::server_;
std::string DirectoryPeerTest::startError_;

TEST_F(DirectoryPeerTest, BindsAsConfiguredAndSearches)
{
    auto directory = platform::DirectoryConnection::Open();
    ASSERT_TRUE(directory.IsOpen()) << directory.Error();
    EXPECT_EQ(directory.ReadRootAttribute("defaultNamingContext"), "dc=example,dc=test");

    using platform::DirectorySearchResult;
    struct Case {
        std::string base;
        std::string filter;
        DirectorySearchResult result;
    };
    const Case cases[] = {
        {"dc=example,dc=test", "(proxyAddresses=smtp:anna@example.test)", DirectorySearchResult::Found},
        {"dc=example,dc=test", "(objectClass=*)", DirectorySearchResult::Found}, // more than one entry
        {"dc=example,dc=test", "(proxyAddresses=smtp:bert@example.test)", DirectorySearchResult::NotFound},
        {"dc=example,dc=test", "(proxyAddresses=", DirectorySearchResult::Unavailable},
        {"dc=missing,dc=test", "(objectClass=*)", DirectorySearchResult::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " " + c.filter);
        EXPECT_EQ(directory.SearchSubtree(c.base, c.filter), c.result);
    }
    EXPECT_NE(directory.Error().find("Searching the directory failed"), std::string::npos) << directory.Error();
}

TEST_F(DirectoryPeerTest, MissingRootAttributeIsReported)
{
    auto directory = platform::DirectoryConnection::Open();
    ASSERT_TRUE(directory.IsOpen()) << directory.Error();
    EXPECT_EQ(directory.ReadRootAttribute("configurationNamingContext"), std::nullopt);
    EXPECT_NE(directory.Error().find("configurationNamingContext"), std::string::npos) << directory.Error();
}

TEST_F(DirectoryPeerTest, ServerDownIsReported)
{
    server_->Stop();
    auto directory = platform::DirectoryConnection::Open();
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_NE(directory.Error().find("SASL bind (EXTERNAL)"), std::string::npos) << directory.Error();
    EXPECT_EQ(directory.SearchSubtree("dc=example,dc=test", "(objectClass=*)"),
              platform::DirectorySearchResult::Unavailable);
    startError_ = server_->Start();
}

} // namespace
