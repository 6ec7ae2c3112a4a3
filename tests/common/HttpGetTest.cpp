/*
 * Checks HttpFetch and HttpGet against scripted local servers. It covers a table of direct replies
 * that yield a body only on complete success, the exact request sent, arguments refused before any
 * connection, binding to a source address, connection failures, and time-outs measured on a manual
 * event-loop clock. It also covers the proxy flow: after a 407 the request is sent again on a new
 * connection with a Basic Proxy-Authorization header, and only when a user is set. HttpGet
 * collapses every failure to kHttpFailed.
 */
#include "common/HttpGet.h"

#include "platform/eventloop/EventLoop.h"
#include "tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using End = HttpScript::End;

HttpGetResult FetchDirect(const ScriptedHttpServer& server, const std::string& bindAddress = "Default")
{
    // This is a direct fetch with no proxy and no credentials, sending an absolute-form GET for
    // /list.xml to the scripted server.
    return HttpFetch(server.HostPort(), "GET http://" + server.HostPort() + "/list.xml", bindAddress, false, "", 0, "",
                     "");
}

HttpGetResult FetchViaProxy(const ScriptedHttpServer& proxy, const std::string& user, const std::string& password)
{
    return HttpFetch("update.test", "GET http://update.test/list.xml", "Default", true, "127.0.0.1",
                     static_cast<int>(proxy.Port()), user, password);
}

struct DirectCase {
    const char* name;
    HttpScript script;
    HttpFailure failure;
    int status;
    std::string body;
};

// The rows show that a body is returned only for HttpFailure::None. With End::Hold, a reply that
// gives its length must complete without waiting for the close. A chunked reply is Unsupported,
// though its status 200 is kept. A body shorter than its Content-Length, a reset, or a close
// before any reply is Truncated. A greeting that is not HTTP is Malformed.
const DirectCase kDirectCases[] = {
    {"LengthGivenBinaryBody",
     {"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n\0\r\nx\ry"s},
     HttpFailure::None,
     200,
     "\0\r\nx\ry"s},
    {"LengthGivenConnectionKeptOpen",
     {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", End::Hold},
     HttpFailure::None,
     200,
     "abc"},
    {"UntilCloseLastLineWithoutEnd", {"HTTP/1.0 200 OK\r\n\r\nfirst\r\nlast"}, HttpFailure::None, 200, "first\r\nlast"},
    {"NotFound", {"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}, HttpFailure::Status, 404, ""},
    {"ServerError", {"HTTP/1.0 500 Internal Server Error\r\n\r\noops"}, HttpFailure::Status, 500, ""},
    {"Redirect",
     {"HTTP/1.0 301 Moved Permanently\r\nLocation: http://elsewhere.test/\r\n\r\n"},
     HttpFailure::Status,
     301,
     ""},
    {"ErrorPageKeptOpen", {"HTTP/1.0 503 Busy\r\n\r\nbusy", End::Hold}, HttpFailure::Status, 503, ""},
    {"Chunked",
     {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
     HttpFailure::Unsupported,
     200,
     ""},
    {"TruncatedBody", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this"}, HttpFailure::Truncated, 200, ""},
    {"ResetInBody", {"HTTP/1.0 200 OK\r\n\r\npartial", End::Reset}, HttpFailure::Truncated, 0, ""},
    {"ClosedWithoutReply", {""}, HttpFailure::Truncated, 0, ""},
    {"NotHttp", {"+OK POP3 ready\r\n"}, HttpFailure::Malformed, 0, ""},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const DirectCase& c, std::ostream* out)
{
    *out << c.name;
}

class DirectReplies : public testing::TestWithParam<DirectCase> {};

TEST_P(DirectReplies, GiveBodyOnlyForCompleteSuccess)
{
    const DirectCase& c = GetParam();
    ScriptedHttpServer server({c.script});
    const HttpGetResult result = FetchDirect(server);
    EXPECT_EQ(result.failure.code, c.failure);
    if (c.status != 0 || c.script.end != End::Reset) { // a reset may come before the status line is read
        EXPECT_EQ(result.status, c.status);
    }
    EXPECT_EQ(result.body, c.body);

    const std::string got =
        HttpGet(server.HostPort(), "GET http://" + server.HostPort() + "/list.xml", "Default", false, "", 0, "", "");
    // HttpGet gives the same body as HttpFetch on success, and the kHttpFailed text for every
    // other row.
    EXPECT_EQ(got, c.failure == HttpFailure::None ? c.body : std::string(kHttpFailed));
}

// The row's name becomes the test name, so each case is reported by name.
INSTANTIATE_TEST_SUITE_P(Http, DirectReplies, testing::ValuesIn(kDirectCases),
                         [](const testing::TestParamInfo<DirectCase>& row) { return std::string(row.param.name); });

TEST(HttpGet, SendsOneHttp10RequestWithHost)
{
    ScriptedHttpServer server({{"HTTP/1.0 200 OK\r\n\r\nok"}});
    ASSERT_EQ(FetchDirect(server).failure.code, HttpFailure::None);
    const std::string host = server.HostPort();
    // Exactly one request goes out: the request line with " HTTP/1.0" added, a Host header naming
    // the target, and the blank line. No other header is sent.
    EXPECT_EQ(server.Requests(),
              std::vector<std::string>{"GET http://" + host + "/list.xml HTTP/1.0\r\nHost: " + host + "\r\n\r\n"});
}

TEST(HttpGet, UnusableArgumentsFailWithoutConnecting)
{
    ScriptedHttpServer server({{"HTTP/1.0 200 OK\r\n\r\nok"}});
    const std::string host = server.HostPort();
    const std::string get = "GET http://" + host + "/";
    struct Row {
        std::string host, request;
        bool useProxy;
        int proxyPort;
    };
    // Each row is refused as BadRequest. The cases are a CR LF inside the request line, a newline
    // in the host, port 0, port 65536, a port with a letter, an empty host, and proxy ports 0 and
    // 70000 while the proxy is in use.
    const Row rows[] = {
        {host, get + "\r\nX-Injected: 1", false, 0},
        {host + "\n", get, false, 0},
        {"127.0.0.1:0", get, false, 0},
        {"127.0.0.1:65536", get, false, 0},
        {"127.0.0.1:8o", get, false, 0},
        {"", get, false, 0},
        {host, get, true, 0},
        {host, get, true, 70000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host + " " + row.request);
        EXPECT_EQ(
            HttpFetch(row.host, row.request, "Default", row.useProxy, "127.0.0.1", row.proxyPort, "", "").failure.code,
            HttpFailure::BadRequest);
    }
    // None of the refused rows opened a connection to the server.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpGet, ConnectsFromTheSourceAddress)
{
    ScriptedHttpServer server({{"HTTP/1.0 200 OK\r\n\r\nok"}});
    // The two choices in any case, and no setting, mean any address.
    for (const char* any : {"Default", "Automatic", "default", "AUTOMATIC", ""})
        EXPECT_EQ(FetchDirect(server, any).body, "ok") << any;
    EXPECT_EQ(FetchDirect(server, "127.0.0.2").body, "ok");
    EXPECT_EQ(server.ClientAddresses(),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}));

    // Not an address of this machine (documentation range).
    EXPECT_EQ(FetchDirect(server, "192.0.2.1").failure.code, HttpFailure::Bind);
    // HttpGet reports the failed bind as kHttpFailed like every other failure.
    EXPECT_EQ(HttpGet(server.HostPort(), "GET /", "192.0.2.1", false, "", 0, "", ""), kHttpFailed);
}

TEST(HttpGet, NobodyListeningFails)
{
    ClosedPort closed;
    const std::string host = "127.0.0.1:" + std::to_string(closed.Port());
    const HttpStatus failed = HttpFetch(host, "GET /", "Default", false, "", 0, "", "").failure;
    EXPECT_EQ(failed.code, HttpFailure::Connect);
    EXPECT_TRUE(failed.Temporary()); // a server may listen there later
    EXPECT_FALSE(failed.text.empty());
    EXPECT_EQ(HttpGet(host, "GET /", "Default", false, "", 0, "", ""), kHttpFailed);
}

TEST(HttpGet, SilentServerTimesOutOnTheLoopClock)
{
    platform::ManualClock clock{0, 20};
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    // The fetch measures its waits on this thread's event-loop clock, so the manual clock decides
    // when a wait ends. The system clock is restored afterwards for later tests.
    loop.SetClock(clock);
    // Silence before any reply and silence after part of a body both end as Timeout.
    for (const char* sent : {"", "HTTP/1.0 200 OK\r\n\r\nsome"}) {
        ScriptedHttpServer server({{sent, End::Hold}});
        const platform::Millis start = clock.Now();
        EXPECT_EQ(FetchDirect(server).failure.code, HttpFailure::Timeout) << sent;
        // The time-out comes no earlier than kHttpTimeoutSeconds, and less than 5 s later.
        EXPECT_GE(clock.Now() - start, kHttpTimeoutSeconds * 1000);
        EXPECT_LT(clock.Now() - start, (kHttpTimeoutSeconds + 5) * 1000);
    }
    loop.SetClock(platform::SystemClock());
}

// A server that sends one body byte every 10 s never times out a wait, but
// the reply as a whole must end at its overall limit.
TEST(HttpGet, DrippingServerIsCutOffAtTheOverallLimit)
{
    platform::ManualClock clock{0, 20};
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    loop.SetClock(clock);
    RawListener server; // takes the connection into its backlog: the test serves it on the loop
    RawConnection peer;
    int dripped = 0;
    // After 1 s the test accepts the waiting connection and sends a success header with no length,
    // so the body runs until the close.
    const platform::Timer answer = loop.StartTimer(1000, [&] {
        peer = server.Accept();
        peer.Send("HTTP/1.0 200 OK\r\n\r\n");
    });
    // Bounded, so that a client without the limit ends at the inactivity time-out.
    const platform::Timer drip = loop.StartTimer(
        10000,
        [&] {
            // The drip stops after 2*kHttpOverallSeconds/10 bytes, which at one every 10 s spans
            // twice the overall limit. Only the overall limit can therefore end the fetch inside
            // the expected window.
            if (dripped++ < 2 * kHttpOverallSeconds / 10)
                peer.Send("x");
        },
        10000);

    const platform::Millis start = clock.Now();
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(HttpFetch(host, "GET http://" + host + "/big.dat", "Default", false, "", 0, "", "").failure.code,
              HttpFailure::Timeout);
    // The fetch ends no earlier than kHttpOverallSeconds, and less than 20 s later.
    EXPECT_GE(clock.Now() - start, kHttpOverallSeconds * 1000);
    EXPECT_LT(clock.Now() - start, (kHttpOverallSeconds + 20) * 1000);
    loop.SetClock(platform::SystemClock());
}

// This 407 reply asks for Basic credentials and carries a body that must never be returned.
const std::string kProxyDenied = "HTTP/1.0 407 Proxy Authentication Required\r\n"
                                 "Proxy-Authenticate: Basic realm=\"proxy\"\r\n\r\ndenied";

TEST(HttpGetProxy, RetriesWithCredentialsOnANewConnection)
{
    // The first connection stays open after the 407: the retry must not use it.
    ScriptedHttpServer proxy({{kProxyDenied, End::Hold}, {"HTTP/1.0 200 OK\r\n\r\nsignatures"}});
    const HttpGetResult result = FetchViaProxy(proxy, "user", "pass");
    EXPECT_EQ(result.failure.code, HttpFailure::None);
    EXPECT_EQ(result.body, "signatures");
    const std::vector<std::string> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET http://update.test/list.xml HTTP/1.0\r\nHost: update.test\r\n\r\n");
    // The retry repeats the first request unchanged, adding only the Proxy-Authorization line
    // before the blank line.
    EXPECT_EQ(requests[1], "GET http://update.test/list.xml HTTP/1.0\r\nHost: update.test\r\n"
                           "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST(HttpGetProxy, LongCredentialsStayOnOneLine)
{
    ScriptedHttpServer proxy({{kProxyDenied}, {"HTTP/1.0 200 OK\r\n\r\nok"}});
    EXPECT_EQ(
        FetchViaProxy(proxy, "a-very-long-proxy-user-name-for-testing", "and-an-equally-long-password-1234567890").body,
        "ok");
    ASSERT_EQ(proxy.Requests().size(), 2u);
    const std::string expected = "\r\nProxy-Authorization: Basic "
                                 "YS12ZXJ5LWxvbmctcHJveHktdXNlci1uYW1lLWZvci10ZXN0aW5nOmFuZC1hbi1lcXVhbGx5LWxvbmctcGFz"
                                 "c3dvcmQtMTIzNDU2Nzg5MA==\r\n\r\n";
    // However long the credentials are, the encoded value stays on one header line with no line
    // break inside it.
    EXPECT_TRUE(proxy.Requests()[1].ends_with(expected)) << proxy.Requests()[1];
}

TEST(HttpGetProxy, RefusedCredentialsAndMissingUserFail)
{
    {
        ScriptedHttpServer proxy({{kProxyDenied}});
        const HttpGetResult result = FetchViaProxy(proxy, "user", "wrong");
        EXPECT_EQ(result.failure.code, HttpFailure::Status);
        EXPECT_EQ(result.status, 407);
        // A second 407, after credentials were sent, ends the fetch with that status. There is no
        // third request.
        EXPECT_EQ(proxy.Requests().size(), 2u);
    }
    {
        ScriptedHttpServer proxy({{kProxyDenied}});
        EXPECT_EQ(FetchViaProxy(proxy, "", "").failure.code, HttpFailure::Status);
        // Without a user no credentials are sent, so the first 407 is final and only one request
        // is made.
        EXPECT_EQ(proxy.Requests().size(), 1u);
    }
}

TEST(HttpGetProxy, ServerReachedDirectlyNeverGetsProxyCredentials)
{
    ScriptedHttpServer server({{kProxyDenied}, {"HTTP/1.0 200 OK\r\n\r\nok"}});
    // Without a proxy, a 407 from the server is only a status failure. The credentials given are
    // never sent, and there is no retry.
    EXPECT_EQ(HttpFetch(server.HostPort(), "GET /", "Default", false, "", 0, "user", "secret").failure.code,
              HttpFailure::Status);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].find("Proxy-Authorization"), std::string::npos);
}

} // namespace
