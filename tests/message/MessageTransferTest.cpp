#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/net/HostResolver.h"
#include "tests/message/MessageTestFixture.h"
#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <thread>

namespace {

// "smtp.test" is loopback; nothing else resolves.
class LoopbackResolver : public platform::ImmediateHostResolver {
public:
    std::optional<std::uint32_t> ResolveIPv4(const std::string& host) override
    {
        if (host == "smtp.test")
            return htonl(INADDR_LOOPBACK);
        return std::nullopt;
    }
};

// A scripted SMTP server for one connection: 250 to every command, 354 to
// DATA; it records the DATA text up to and with the line ".".
class ScriptedSmtpPeer {
public:
    ScriptedSmtpPeer()
        : m_Thread([this] {
              RawConnection c = m_Listener.Accept();
              c.Send("220 smtp.test ready\r\n");
              std::string input;
              for (;;) {
                  const std::size_t lf = input.find("\r\n");
                  if (lf == std::string::npos) {
                      const std::string part = c.ReceiveSome();
                      if (part.empty())
                          return;
                      input += part;
                      continue;
                  }
                  const std::string command = input.substr(0, lf);
                  input.erase(0, lf + 2);
                  if (command == "QUIT") {
                      c.Send("221 bye\r\n");
                      return;
                  }
                  if (command != "DATA") {
                      c.Send("250 ok\r\n");
                      continue;
                  }
                  c.Send("354 go ahead\r\n");
                  // The body ends at the first line "." after a line end.
                  std::size_t end;
                  while ((end = ("\r\n" + input).find("\r\n.\r\n")) == std::string::npos) {
                      const std::string part = c.ReceiveSome();
                      if (part.empty())
                          return;
                      input += part;
                  }
                  body = input.substr(0, end + 3);
                  input.erase(0, end + 3);
                  c.Send("250 queued\r\n");
              }
          })
    {
    }
    ~ScriptedSmtpPeer()
    {
        if (m_Thread.joinable())
            m_Thread.join();
    }

    unsigned Port() const { return m_Listener.Port(); }
    // Waits for the end of the dialogue; the DATA text received.
    std::string Finish()
    {
        m_Thread.join();
        return body;
    }

private:
    // Declared before the thread, which uses them from its first moment.
    RawListener m_Listener;
    std::string body;
    std::thread m_Thread;
};

// Takes at most `perCall` bytes per send and `capacity` bytes in all, as a
// peer that reads slowly and then stops reading.
class ThrottledSocket : public ktSocket {
public:
    ThrottledSocket(std::size_t perCall, std::size_t capacity) : m_nPerCall(perCall), m_nCapacity(capacity) {}
    int SendRaw(const char* data, std::size_t length) override
    {
        const std::size_t n = std::min({length, m_nPerCall, m_nCapacity - accepted.size()});
        accepted.append(data, n);
        return static_cast<int>(n);
    }
    std::string accepted;

private:
    std::size_t m_nPerCall;
    std::size_t m_nCapacity;
};

// `size` bytes of lines that go out as they stand (CR LF line ends, no dot).
std::string FillerLines(std::size_t size)
{
    std::string text;
    while (text.size() + 200 <= size)
        text += std::string(98, 'f') + "\r\n";
    text += std::string(size - text.size() - 2, 'g') + "\r\n";
    return text;
}

// The stored mail, and what goes out after DATA.
const std::string kStored = "Subject: dots\r\n\r\n.\r\n.hidden\r\nend.\r\n..two\r\n mid.dle\r\ncr\r\r\n";
const std::string kSent = "Subject: dots\r\n\r\n..\r\n..hidden\r\nend.\r\n...two\r\n mid.dle\r\ncr\r\n.\r\n";

} // namespace

class MessageTransfer : public MessageTest {
protected:
    MessageTransfer() { platform::SetThreadResolver(m_Resolver); }
    ~MessageTransfer() override
    {
        platform::SetThreadResolver(platform::SystemResolver());
        m_Loop.SetClock(platform::SystemClock());
    }

    platform::EventLoop& m_Loop = platform::EventLoop::ForThisThread();
    LoopbackResolver m_Resolver;
};

TEST_F(MessageTransfer, BodyIsDotStuffedAndEndsTheDataAgainstAnSmtpPeer)
{
    std::string big;
    while (big.size() < 300'000) // several blocks
        big += ".x\r\n";
    std::string bigSent;
    while (bigSent.size() < big.size() * 5 / 4)
        bigSent += "..x\r\n";
    const struct {
        const char* name;
        std::string stored;
        std::string sent;
    } cases[] = {
        {"edge lines", kStored, kSent},
        {"large body", big, bigSent + ".\r\n"},
    };
    for (const auto& c : cases) {
        cMessage m;
        m.AddData(c.stored); // SendBody flushes first
        std::string reply, received;
        {
            ScriptedSmtpPeer peer;
            ktSocket socket;
            socket.m_nTimeout = 30;
            ASSERT_TRUE(socket.Create());
            ASSERT_TRUE(socket.Connect("smtp.test", peer.Port()));
            EXPECT_EQ(socket.ReadReply(), "220 smtp.test ready\r\n");
            for (const char* command : {"EHLO me\r\n", "MAIL FROM:<a@x.de>\r\n", "RCPT TO:<b@x.de>\r\n"}) {
                socket.WriteLine(command);
                EXPECT_EQ(socket.ReadReply(), "250 ok\r\n");
            }
            socket.WriteLine("DATA\r\n");
            EXPECT_EQ(socket.ReadReply(), "354 go ahead\r\n");
            m.SendBody(socket);
            reply = socket.ReadReply();
            socket.WriteLine("QUIT\r\n");
            socket.ReadReply();
            socket.Close();
            received = peer.Finish();
        }
        EXPECT_EQ(received, c.sent) << c.name;
        EXPECT_EQ(reply, "250 queued\r\n") << c.name;
    }
}

TEST_F(MessageTransfer, EveryBareLineEndIsSentAsCrLfAndEveryLineIsStuffed)
{
    const struct {
        const char* name;
        std::string file; // the bytes of the message file
        std::string sent;
    } cases[] = {
        {"bare CR before a dot", "S: x\r\n\r\na\r.\r\nb\r\n", "S: x\r\n\r\na\r\n..\r\nb\r\n.\r\n"},
        {"bare CR at the start and twice", "\r.x\r\ra\r\n", "\r\n..x\r\n\r\na\r\n.\r\n"},
        {"bare LF before a dot", "a\n.\nb\r\n", "a\r\n..\r\nb\r\n.\r\n"},
        {"CR CR LF stays one line end", "a\r\r\n.b", "a\r\n..b\r\n.\r\n"},
        {"CR CR CR LF ends two lines", "a\r\r\r\nb", "a\r\n\r\nb\r\n.\r\n"},
        {"last line ends with a CR and no LF", "a\r\nb\r", "a\r\nb\r\n.\r\n"},
        {"empty lines of a bare LF", "\n.\n\n", "\r\n..\r\n\r\n.\r\n"},
        // The file is read in blocks of 64 KB: a dotted line across the end of
        // the first, and a line longer than a block, framed like any other.
        {"lines across the read blocks", FillerLines(65500) + ".across\r\n\n" + std::string(150000, 'y') + "\r\n.end",
         FillerLines(65500) + "..across\r\n\r\n" + std::string(150000, 'y') + "\r\n..end\r\n.\r\n"},
    };
    // Each short case also behind a first line that goes as it stands, of
    // every length that moves the case's bytes to another place in a group
    // of 16 that the framing checks at once (the long one, taken in blocks
    // with pauses, has its lines at many places already).
    for (const auto& c : cases) {
        const std::size_t shifts = c.file.size() < 1000 ? 17 : 0;
        for (std::size_t shift = 0; shift <= shifts; ++shift) {
            const std::string first = shift == 0 ? std::string() : std::string(shift - 1, 'p') + "\r\n";
            cMessage m;
            WriteTextFile(m.FilePath(), first + c.file);
            ThrottledSocket peer(64 * 1024, std::string::npos);
            m.SendBody(peer);
            EXPECT_EQ(peer.accepted, first + c.sent) << c.name << ", behind a first line of " << shift << " bytes";
        }
    }
}

TEST_F(MessageTransfer, BodyBytesAndAPeerThatStopsTaking)
{
    platform::ManualClock clock;
    m_Loop.SetClock(clock);

    // A peer that takes 7 bytes at a time gets every byte, one pause per part.
    cMessage m;
    m.AddData(kStored);
    ThrottledSocket slow(7, std::string::npos);
    m.SendBody(slow);
    EXPECT_EQ(slow.accepted, kSent);
    EXPECT_EQ(clock.Now(), static_cast<platform::Millis>((kSent.size() + 6) / 7 - 1) * 100);

    // A peer that stops after 10 bytes ends the transfer after 100 pauses.
    ThrottledSocket stuck(64 * 1024, 10);
    const platform::Millis start = clock.Now();
    try {
        m.SendBody(stuck);
        ADD_FAILURE() << "no exception";
    } catch (const ktException& e) {
        EXPECT_EQ(e.GetText(), "Exchange aborted receiving the message after 10 bytes. This is probably due to a "
                               "message size limit in the virtual SMTP server.");
    }
    EXPECT_EQ(clock.Now() - start, 100 * 100);
    EXPECT_EQ(stuck.accepted, kSent.substr(0, 10));

    cMessage noFile;
    EXPECT_THROW(noFile.SendBody(slow), ktException);
}

// A socket whose peer takes `perGrant` bytes every `every` ms of the loop's
// clock: each part within the send time-out, so only the pace decides.
class TricklingSocket : public ktSocket {
public:
    TricklingSocket(std::size_t perGrant, platform::Millis every)
        : m_nPerGrant(perGrant), m_Grants(platform::EventLoop::ForThisThread().StartTimer(
                                     every, [this] { m_nAllowed += m_nPerGrant; }, every))
    {
    }
    std::size_t taken = 0;

protected:
    int SendBytes(const char*, std::size_t length, bool& wouldBlock) override
    {
        const std::size_t n = std::min(length, m_nAllowed);
        m_nAllowed -= n;
        taken += n;
        wouldBlock = n == 0;
        return n == 0 ? -1 : static_cast<int>(n);
    }

private:
    std::size_t m_nPerGrant;
    std::size_t m_nAllowed = 0;
    platform::Timer m_Grants;
};

// However slowly a peer takes the body, it gets all of it while each
// time-out sees some bytes taken and the progress floor holds (512 bytes in
// the time-out plus a minute): no rate is asked, so a slow link carries a
// large mail. Only a drip below the floor ends the transfer, after one span
// of 120 s, not after hours.
TEST_F(MessageTransfer, BodyGoesAtAnyPaceAboveTheProgressFloor)
{
    platform::ManualClock clock;
    m_Loop.SetClock(clock);
    std::string text = "Subject: long\r\n\r\n";
    while (text.size() < 100 * 1024)
        text += "a line of the body of a long mail\r\n";
    const struct {
        const char* name;
        std::size_t perGrant;
        platform::Millis every;
        bool whole;
    } cases[] = {
        // 1 KB/s, a tenth of what the body once had to be taken at: 100 s.
        {"slow link", 1000, 1000, true},
        {"drip below the floor", 100, 40000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cMessage m;
        m.AddData(text);
        RawListener server;
        TricklingSocket socket(c.perGrant, c.every);
        socket.m_nTimeout = 60;
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Connect("smtp.test", server.Port()));
        RawConnection peer = server.Accept();

        const platform::Millis start = clock.Now();
        try {
            m.SendBody(socket);
            EXPECT_TRUE(c.whole) << "no exception";
        } catch (const ktConnectionEnded& e) {
            EXPECT_FALSE(c.whole) << e.GetText();
            EXPECT_EQ(e.GetText(), FormatResourceString(TextId::TookTooSlowly, "the mail body", 512, 120));
        }
        if (c.whole) {
            EXPECT_EQ(socket.taken, text.size() + 3); // the text and ".\r\n"
            EXPECT_FALSE(socket.m_bClosed);
            continue;
        }
        EXPECT_GE(clock.Now() - start, 120000);
        EXPECT_LT(clock.Now() - start, 130000);
        EXPECT_LT(socket.taken, std::size_t{512});
        EXPECT_TRUE(socket.m_bClosed);
    }
}

// A connection that is gone fails the send: the transfer ends at once with the
// same text, where pausing would only hold the delivery for ten seconds.
TEST_F(MessageTransfer, BodyToAConnectionThatIsGoneFailsAtOnce)
{
    platform::ManualClock clock;
    m_Loop.SetClock(clock);
    cMessage m;
    m.AddData(kStored);
    RawListener server;
    ktSocket socket;
    socket.m_nTimeout = 30;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("smtp.test", server.Port()));
    server.Accept().Reset();

    const platform::Millis start = clock.Now();
    try {
        m.SendBody(socket);
        ADD_FAILURE() << "no exception";
    } catch (const ktException& e) {
        EXPECT_EQ(e.GetText(), FormatResourceString(TextId::TransferAborted, 0));
    }
    EXPECT_LT(clock.Now() - start, 100);
}
