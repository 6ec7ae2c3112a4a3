/*
 * Tests SendSyslog against a datagram receiver whose path the fixture passes in through
 * ZELMOR_SYSLOG_SOCKET. The tests check the priority prefix for each severity, the ident with this
 * process's pid, an empty text, an overlong text that is cut, and a socket that nobody listens on.
 */
#include "platform/eventlog/Syslog.h"

#include "tests/support/LocalSockets.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

class SyslogTest : public ::testing::Test {
protected:
    // The variable is set before each test and removed after it, so no later test sends to a
    // receiver that is already gone.
    void SetUp() override { setenv("ZELMOR_SYSLOG_SOCKET", receiver.Path().c_str(), 1); }
    void TearDown() override { unsetenv("ZELMOR_SYSLOG_SOCKET"); }

    TempDir dir;
    // The receiver is declared after dir because members are built in declaration order, and its
    // path lies inside dir.
    DatagramReceiver receiver{dir / "log"};
};

TEST_F(SyslogTest, EachSeverityArrivesWithDaemonFacilityIdentAndPid)
{
    struct Case {
        platform::SyslogSeverity severity;
        const char* priority;
    };
    // The expected header ends in ident[pid] followed by ": ", and the message text comes straight
    // after it.
    const std::string tail = "ZelmorSrv[" + std::to_string(getpid()) + "]: ";
    // The syslog priority is facility times 8 plus severity. The daemon facility is 3, so the base
    // is 24: Error (3) gives <27>, Warning (4) gives <28> and Info (6) gives <30>.
    for (const Case& c :
         {Case{platform::SyslogSeverity::Error, "<27>"}, Case{platform::SyslogSeverity::Warning, "<28>"},
          Case{platform::SyslogSeverity::Info, "<30>"}}) {
        ASSERT_TRUE(platform::SendSyslog(c.severity, "ZelmorSrv", "Internet dial-up failed"));
        const auto message = receiver.Receive();
        ASSERT_TRUE(message);
        // rfind with position 0 can only match at the start, so a result of 0 means the message
        // begins with the priority.
        EXPECT_EQ(message->rfind(c.priority, 0), 0u) << *message;
        EXPECT_NE(message->find(tail + "Internet dial-up failed"), std::string::npos) << *message;
    }
}

TEST_F(SyslogTest, EmptyTextStillSendsAndLongTextIsCut)
{
    ASSERT_TRUE(platform::SendSyslog(platform::SyslogSeverity::Info, "ZelmorSrv", ""));
    auto message = receiver.Receive();
    ASSERT_TRUE(message);
    // An empty text still sends a datagram, which ends right after the ": " of the header.
    EXPECT_EQ(message->substr(message->size() - 2), ": ");

    ASSERT_TRUE(platform::SendSyslog(platform::SyslogSeverity::Info, "ZelmorSrv",
                                     std::string(platform::kMaxSyslogText + 100, 'x')));
    message = receiver.Receive();
    ASSERT_TRUE(message);
    // This counts the characters after the first ": ". Of the kMaxSyslogText + 100 x's, exactly
    // kMaxSyslogText must arrive.
    EXPECT_EQ(message->size() - message->find(": ") - 2, platform::kMaxSyslogText);
}

TEST_F(SyslogTest, MissingSocketReportsFailure)
{
    // This path has no receiver bound to it, so the send fails and must be reported as false.
    setenv("ZELMOR_SYSLOG_SOCKET", (dir / "nobody").c_str(), 1);
    EXPECT_FALSE(platform::SendSyslog(platform::SyslogSeverity::Error, "ZelmorSrv", "lost"));
}

} // namespace
