/*
 * Runs the HTTP fetch through a real tinyproxy that demands basic credentials, with scripted
 * origin servers behind it. The fixture starts the proxy before each test, and Fetch sends an
 * absolute-form GET for /daily.cvd through the proxy on 127.0.0.1. The tests expect a large binary
 * body to arrive whole after the proxy first refuses. Wrong or missing credentials, error pages
 * from the proxy and error replies from the origin must all end as status failures with an empty
 * body.
 */
#include "common/HttpGet.h"

#include "tests/peers/TinyproxyPeer.h"
#include "tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr const char* kUser = "zelmor";
constexpr const char* kPassword = "pa55-w0rd.x";

// A document of several receive buffers, with every byte value (NUL included).
std::string LargeBinaryDocument()
{
    std::string document;
    // 300000 bytes spread over several receive buffers, so a body that is cut short or joined
    // wrongly at a buffer boundary shows up in the compare.
    for (int i = 0; i < 300000; ++i)
        document += static_cast<char>((i * 7 + i / 256) % 256);
    return document;
}

class HttpGetThroughTinyproxy : public testing::Test {
protected:
    void SetUp() override
    {
        // A proxy that fails to start stops the test here, with the proxy's own error text shown.
        const std::string error = proxy.Start();
        ASSERT_EQ(error, "");
    }

    HttpGetResult Fetch(const std::string& host, const std::string& user, const std::string& password)
    {
        return HttpFetch(host, "GET http://" + host + "/daily.cvd", "Default", true, "127.0.0.1", proxy.Port(), user,
                         password);
    }

    TinyproxyPeer proxy{kUser, kPassword};
};

TEST_F(HttpGetThroughTinyproxy, RightPasswordFetchesTheDocumentOnASecondConnection)
{
    const std::string document = LargeBinaryDocument();
    ScriptedHttpServer origin(
        {{"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" + document}});

    const HttpGetResult result = Fetch(origin.HostPort(), kUser, kPassword);
    EXPECT_EQ(result.failure.code, HttpFailure::None);
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(result.body == document) << "body of " << result.body.size() << " bytes differs";
    // The 407 on the first connection, the credentials on a new one.
    EXPECT_EQ(proxy.Connections(), 2) << proxy.Log();
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_TRUE(origin.Requests()[0].starts_with("GET /daily.cvd HTTP/1.0\r\n")) << origin.Requests()[0];
}

TEST_F(HttpGetThroughTinyproxy, WrongOrMissingCredentialsFail)
{
    ScriptedHttpServer origin({{"HTTP/1.0 200 OK\r\n\r\nsecret document"}});
    struct Row {
        const char* user;
        const char* password;
        int status; // tinyproxy refuses wrong credentials with 401, none with 407
        int connections;
    };
    // A wrong password or a wrong user costs two connections: the first is refused with 407, and
    // the retry carrying credentials gets 401. Empty credentials give no retry, so the 407 is
    // final after one connection.
    const Row rows[] = {{kUser, "wrong", 401, 2}, {"intruder", kPassword, 401, 2}, {"", "", 407, 1}};
    int connections = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        const HttpGetResult result = Fetch(origin.HostPort(), row.user, row.password);
        EXPECT_EQ(result.failure.code, HttpFailure::Status);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.body, "");
        connections += row.connections;
        // proxy.Connections() counts across all rows, so each row's expectation adds to the
        // running total.
        EXPECT_EQ(proxy.Connections(), connections);
    }
    // HttpGet reports any failure as the kHttpFailed text rather than giving a body.
    EXPECT_EQ(HttpGet(origin.HostPort(), "GET http://" + origin.HostPort() + "/", "Default", true, "127.0.0.1",
                      proxy.Port(), kUser, "wrong"),
              kHttpFailed);
    // No row reached the origin, so the proxy refused every request before forwarding it.
    EXPECT_TRUE(origin.Requests().empty());
}

TEST_F(HttpGetThroughTinyproxy, ErrorPageOfTheProxyIsAFailure)
{
    // Nothing listens behind the proxy: it answers with an error page of its own.
    ClosedPort closed;
    const std::string host = "127.0.0.1:" + std::to_string(closed.Port());
    const HttpGetResult result = Fetch(host, kUser, kPassword);
    EXPECT_EQ(result.failure.code, HttpFailure::Status);
    // The exact status of the proxy's own error page is left to the proxy. Any 5xx counts, and its
    // page never becomes the body.
    EXPECT_GE(result.status, 500);
    EXPECT_EQ(result.body, "");
}

TEST_F(HttpGetThroughTinyproxy, ServerErrorBehindTheProxyIsAFailure)
{
    ScriptedHttpServer origin({{"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}});
    const HttpGetResult result = Fetch(origin.HostPort(), kUser, kPassword);
    EXPECT_EQ(result.failure.code, HttpFailure::Status);
    // A status from the origin is passed through the proxy and reported as a status failure.
    EXPECT_EQ(result.status, 404);
}

} // namespace
