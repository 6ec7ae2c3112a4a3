/*
 * Runs DirectoryConnection against a real slapd peer that is reached over a Unix socket, where
 * libldap's settings select a SASL EXTERNAL bind. The directory's access rules hide the data from
 * anyone but this process's own uid and gid, so any search that finds an entry proves the bind
 * worked. The server is started once per suite and its start error is kept; the tests then cover
 * searches, a missing root attribute and a server that goes down.
 */
#include "platform/directory/Directory.h"

#include "tests/peers/SlapdPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <unistd.h>

namespace platform {
// Lets gtest print the enums by name in failure messages.
void PrintTo(DirectorySearchResult result, std::ostream* out)
{
    *out << (result == DirectorySearchResult::Found ? "Found" : "NotFound");
}
void PrintTo(DirectoryFailure failure, std::ostream* out)
{
    // The names must stay in the enum's order, since the value indexes this table.
    static const char* const kNames[] = {"None", "Setup", "Unreachable", "Bind", "Search", "NoAttribute", "NotOpen"};
    *out << kNames[static_cast<int>(failure)];
}
} // namespace platform

namespace {

// The data is readable only to the identity of this process as seen over the
// Unix socket, so a search that finds it proves the SASL bind was made.
SlapdSetup HiddenDirectory()
{
    // The identity slapd gives a client bound by SASL EXTERNAL over the Unix socket from this uid
    // and gid.
    const std::string self = "gidNumber=" + std::to_string(getgid()) + "+uidNumber=" + std::to_string(getuid()) +
                             ",cn=peercred,cn=external,cn=auth";
    // In order: the suffix, the schema, the root entry, the LDIF data with one person, and access
    // rules that let only that identity read the subtree.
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
        // The start error is kept rather than asserted here, so SetUp fails each test with its
        // text.
        startError_ = server_->Start();
        const std::string conf = server_->Folder() / "ldap.conf";
        // Selects EXTERNAL as the SASL mechanism, which Open then uses for its bind.
        std::ofstream(conf) << "SASL_MECH EXTERNAL\n";
        setenv("LDAPCONF", conf.c_str(), 1);
        // A per-user rc name that the test never creates, so no settings from the user's home
        // folder reach libldap.
        setenv("LDAPRC", "zelmor-test-no-ldaprc", 1);
        // Points libldap at the peer's Unix socket URI.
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
    ASSERT_TRUE(directory) << directory.error().text;
    const auto namingContext = directory->ReadRootAttribute("defaultNamingContext");
    ASSERT_TRUE(namingContext) << namingContext.error().text;
    EXPECT_EQ(*namingContext, "dc=example,dc=test");

    using platform::DirectoryFailure;
    using platform::DirectorySearchResult;
    struct Case {
        std::string base;
        std::string filter;
        DirectorySearchResult result; // when the search succeeds
        DirectoryFailure failure;
    };
    // The first case finds "SMTP:anna" through a lower-case filter, so the expected match ignores
    // case.
    const Case cases[] = {
        {"dc=example,dc=test", "(proxyAddresses=smtp:anna@example.test)", DirectorySearchResult::Found,
         DirectoryFailure::None},
        {"dc=example,dc=test", "(objectClass=*)", DirectorySearchResult::Found, // more than one entry
         DirectoryFailure::None},
        {"dc=example,dc=test", "(proxyAddresses=smtp:bert@example.test)", DirectorySearchResult::NotFound,
         DirectoryFailure::None},
        // Refused by the server: asking again gives the same answer.
        {"dc=example,dc=test", "(proxyAddresses=", {}, DirectoryFailure::Search},
        {"dc=missing,dc=test", "(objectClass=*)", {}, DirectoryFailure::Search},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " " + c.filter);
        const auto searched = directory->SearchSubtree(c.base, c.filter);
        // On success the status code is expected to be None.
        const platform::DirectoryStatus status = searched.error();
        EXPECT_EQ(status.code, c.failure) << status.text;
        if (searched) {
            EXPECT_EQ(*searched, c.result);
        } else {
            // Refusals by the server are marked not temporary.
            EXPECT_FALSE(status.Temporary());
            EXPECT_NE(status.text.find("Searching the directory failed"), std::string::npos) << status.text;
        }
    }
}

TEST_F(DirectoryPeerTest, MissingRootAttributeIsReported)
{
    auto directory = platform::DirectoryConnection::Open();
    ASSERT_TRUE(directory) << directory.error().text;
    const platform::DirectoryStatus missing = directory->ReadRootAttribute("configurationNamingContext").error();
    EXPECT_EQ(missing.code, platform::DirectoryFailure::NoAttribute);
    EXPECT_NE(missing.text.find("configurationNamingContext"), std::string::npos) << missing.text;
}

TEST_F(DirectoryPeerTest, ServerDownIsReported)
{
    auto directory = platform::DirectoryConnection::Open();
    ASSERT_TRUE(directory) << directory.error().text;
    // Stopping the shared server here is why it is started again at the end.
    server_->Stop();
    // A server that is gone may be back later.
    const platform::DirectoryStatus lost = directory->SearchSubtree("dc=example,dc=test", "(objectClass=*)").error();
    EXPECT_EQ(lost.code, platform::DirectoryFailure::Unreachable) << lost.text;
    // A fresh Open fails at the bind, and its text names the bind.
    const platform::DirectoryStatus down = platform::DirectoryConnection::Open().error();
    EXPECT_EQ(down.code, platform::DirectoryFailure::Unreachable);
    EXPECT_TRUE(down.Temporary());
    EXPECT_NE(down.text.find("SASL bind (EXTERNAL)"), std::string::npos) << down.text;
    // Restarted so the suite's later tests find a server.
    startError_ = server_->Start();
}

} // namespace
