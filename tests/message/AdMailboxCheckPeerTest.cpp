/*
 * Checks AdAddressExists and AdMailboxExists against an LDAP server started once for the suite and
 * filled with the people that the cases ask for. SetUpTestSuite starts the server and points
 * libldap's environment at it. Each test first checks the start result. The server-down test stops
 * the shared server and starts it again, so later tests find it running.
 */
#include "message/AdMailboxCheck.h"

#include "tests/peers/SlapdPeer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

// "@example.test" has 13 characters, so these addresses are 186 + 13 = 199 and 187 + 13 = 200
// bytes long, one on each side of the look-up limit.
const std::string kLong199 = std::string(186, 'l') + "@example.test";
const std::string kLong200 = std::string(187, 'l') + "@example.test";

// One LDIF entry with the address as an SMTP proxyAddresses value. With mailbox set it also
// carries msExchMailboxGuid, which is what makes anna's mailbox exist while bert's does not. The
// closing empty line separates entries.
std::string Person(const std::string& cn, const std::string& address, bool mailbox)
{
    std::string entry = "dn: cn=" + cn +
                        ",ou=people,dc=example,dc=test\n"
                        "objectClass: person\nobjectClass: mailRecipient\n"
                        "cn: " +
                        cn + "\nsn: " + cn +
                        "\n"
                        "proxyAddresses: SMTP:" +
                        address + "\n";
    if (mailbox)
        entry += "msExchMailboxGuid:: AAECAwQFBgcICQoLDA0ODw==\n";
    return entry + "\n";
}

// The suffix, the schema, a root entry naming dc=example,dc=test as defaultNamingContext, and the
// entries: domain, people unit and six persons.
SlapdSetup MailDirectory()
{
    return {
        "dc=example,dc=test",
        MailDirectorySchema(),
        "dn:\ndefaultNamingContext: dc=example,dc=test\n",
        "dn: dc=example,dc=test\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n\n"
        "dn: ou=people,dc=example,dc=test\nobjectClass: organizationalUnit\nou: people\n\n" +
            Person("anna", "anna@example.test", true) + Person("bert", "bert@example.test", false) +
            Person("odd", "we*ird(x)@example.test", true) + Person("slash", "back\\slash@example.test", false) +
            Person("long199", kLong199, false) + Person("long200", kLong200, false),
        {},
    };
}

class AdMailboxCheckPeerTest : public ::testing::Test {
protected:
    // libldap reads its configuration once per process, so the server is up
    // and the environment points at it before the first look-up.
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<SlapdPeer>(MailDirectory());
        startError_ = server_->Start();
        const std::string conf = server_->Folder() / "ldap.conf";
        // The configuration file holds only a comment, so LDAPURI alone names the server. LDAPRC
        // gets a name of its own and LDAPSASL_MECH is removed, so settings from the user's
        // environment take no part.
        std::ofstream(conf) << "# test client configuration: the server comes from LDAPURI\n";
        setenv("LDAPCONF", conf.c_str(), 1);
        setenv("LDAPRC", "zelmor-test-no-ldaprc", 1);
        setenv("LDAPURI", server_->Uri().c_str(), 1);
        unsetenv("LDAPSASL_MECH");
    }
    static void TearDownTestSuite() { server_.reset(); }
    // startError_ is empty only when the server came up; otherwise every test stops here.
    void SetUp() override { ASSERT_EQ(startError_, ""); }

    static std::unique_ptr<SlapdPeer> server_;
    static std::string startError_;
};

std::unique_ptr<SlapdPeer> AdMailboxCheckPeerTest::server_;
std::string AdMailboxCheckPeerTest::startError_;

TEST_F(AdMailboxCheckPeerTest, AnswersFromTheDirectory)
{
    struct Case {
        std::string address;
        bool addressExists;
        bool mailboxExists;
    };
    const Case cases[] = {
        {"anna@example.test", true, true},
        {"bert@example.test", true, false}, // a contact without mailbox
        {"nobody@example.test", false, false},
        // Filter characters are compared as values and cannot widen the search.
        {"*", false, false},
        {"*@example.test", false, false},
        {"x)(proxyAddresses=*", false, false},
        {"back\\slash@example.test", true, false},
        {std::string("anna@example.test\0*", 19), false, false},
        {"we*ird(x)@example.test", true, true},
        // Looked up only below 200 bytes; longer ones count as existing.
        {kLong199, true, false},
        {kLong200, true, true},
        // A filter too long to look up counts as existing.
        {std::string(80, '(') + "@example.test", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(AdAddressExists(c.address), c.addressExists);
        EXPECT_EQ(AdMailboxExists(c.address), c.mailboxExists);
    }
}

TEST_F(AdMailboxCheckPeerTest, ServerDownCountsAsExisting)
{
    // With the server down, each look-up fails and counts as existing, even for an address the
    // directory lacks.
    server_->Stop();
    EXPECT_TRUE(AdAddressExists("nobody@example.test"));
    EXPECT_TRUE(AdMailboxExists("bert@example.test"));
    // startError_ is updated so that a failed restart stops later tests in their SetUp.
    startError_ = server_->Start();
    ASSERT_EQ(startError_, "");
    EXPECT_FALSE(AdAddressExists("nobody@example.test"));
}

} // namespace
