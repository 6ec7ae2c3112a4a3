/*
 * Drives ktHttpReply with table cases of raw reply bytes, fed once in a single Add and once a byte
 * at a time. Each run checks the final state, failure kind, status and body. Check ends the
 * connection, either cleanly or by reset as the case says, only when the reply has not already
 * finished from its bytes. Small header and body limits keep the size cases short. A separate test
 * shows that a finished reply refuses further bytes and ignores a later reset.
 */
#include "common/ktHttpReply.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
using State = ktHttpReply::State;

struct ReplyCase {
    const char* name;
    std::string bytes;
    bool endClean; // how the connection ends after the bytes (when the reply still wants more)
    State state;
    HttpFailure failure;
    // The parsed status code, kept even when the reply fails later; 0 when no valid status line
    // was read.
    int status;
    // The expected body. It is empty in every failed case, so a failure leaves no partial body
    // behind.
    std::string body;
};

// Small limits so that the size cases stay small.
constexpr std::size_t kTestHeaderLimit = 64;
// With 16, Content-Length 17 fails at once as TooLarge, while a close-delimited body of exactly 16
// bytes completes and one of 17 fails.
constexpr std::size_t kTestBodyLimit = 16;

// The first case uses std::string literals so that the NUL, CR and LF inside the body are kept and
// counted, making 7 bytes. BytesBeyondLengthIgnored passes without any End because the reply is
// already complete.
const ReplyCase kCases[] = {
    {"LengthGivesExactBytes", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\na\0b\rc\nd"s, true, State::Complete,
     HttpFailure::None, 200, "a\0b\rc\nd"s},
    {"BytesBeyondLengthIgnored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", false, State::Complete,
     HttpFailure::None, 200, "ab"},
    {"ZeroLengthCompleteAtOnce", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, State::Complete,
     HttpFailure::None, 200, ""},
    {"UntilCleanClose", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nline\r\nlast", true, State::Complete, HttpFailure::None,
     200, "line\r\nlast"},
    {"BareLineFeedsAndBlankAhead", "\r\nHTTP/1.0 200 OK\nX: y\n\nbody", true, State::Complete, HttpFailure::None, 200,
     "body"},
    {"ErrorStatusStillRead", "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", true, State::Complete,
     HttpFailure::None, 404, "gone"},
    {"ResetEndsCloseDelimitedBody", "HTTP/1.0 200 OK\r\n\r\npart", false, State::Failed, HttpFailure::Truncated, 200,
     ""},
    {"CloseShortOfLength", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", true, State::Failed,
     HttpFailure::Truncated, 200, ""},
    {"CloseInHeader", "HTTP/1.0 200 OK\r\nContent-Le", true, State::Failed, HttpFailure::Truncated, 200, ""},
    {"CloseWithNothing", "", true, State::Failed, HttpFailure::Truncated, 0, ""},
    {"NoStatusLine", "hello world\r\n\r\n", true, State::Failed, HttpFailure::Malformed, 0, ""},
    {"StatusNotThreeDigits", "HTTP/1.0 20 OK\r\n\r\n", true, State::Failed, HttpFailure::Malformed, 0, ""},
    {"LengthNotNumber", "HTTP/1.0 200 OK\r\nContent-Length: 1e3\r\n\r\n", true, State::Failed, HttpFailure::Malformed,
     200, ""},
    {"LengthOverflows", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", true, State::Failed,
     HttpFailure::Malformed, 200, ""},
    {"TwoDifferentLengths", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab", true, State::Failed,
     HttpFailure::Malformed, 200, ""},
    {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, State::Failed,
     HttpFailure::Unsupported, 200, ""},
    {"HeaderBeyondLimit", "HTTP/1.0 200 OK\r\nX: " + std::string(kTestHeaderLimit, 'x') + "\r\n\r\n", true,
     State::Failed, HttpFailure::TooLarge, 200, ""},
    {"LengthBeyondLimit", "HTTP/1.0 200 OK\r\nContent-Length: 17\r\n\r\n", true, State::Failed, HttpFailure::TooLarge,
     200, ""},
    {"BodyAtLimit", "HTTP/1.0 200 OK\r\n\r\n" + std::string(kTestBodyLimit, 'b'), true, State::Complete,
     HttpFailure::None, 200, std::string(kTestBodyLimit, 'b')},
    {"BodyBeyondLimit", "HTTP/1.0 200 OK\r\n\r\n" + std::string(kTestBodyLimit + 1, 'b'), true, State::Failed,
     HttpFailure::TooLarge, 200, ""},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplyTable : public testing::TestWithParam<ReplyCase> {};

void Check(ktHttpReply& reply, const ReplyCase& c)
{
    // A finished reply is left alone here. An unfinished one turns a clean close into Complete
    // only when the body is delimited by the close; a reset, or a close short of the length or
    // inside the header, gives Truncated.
    if (!reply.Finished())
        reply.End(c.endClean);
    EXPECT_EQ(reply.GetState(), c.state);
    EXPECT_EQ(reply.Failure(), c.failure);
    EXPECT_EQ(reply.Status(), c.status);
    EXPECT_EQ(reply.Body(), c.body);
}

TEST_P(ReplyTable, Whole)
{
    ktHttpReply reply(kTestHeaderLimit, kTestBodyLimit);
    reply.Add(GetParam().bytes);
    Check(reply, GetParam());
}

TEST_P(ReplyTable, ByteByByte)
{
    ktHttpReply reply(kTestHeaderLimit, kTestBodyLimit);
    for (const char c : GetParam().bytes) {
        // Add returns false once the reply wants no more bytes, so feeding stops there. Bytes past
        // Content-Length are never handed in here, while Whole passes them in one call; both must
        // give "ab".
        if (!reply.Add(std::string_view(&c, 1)))
            break;
    }
    Check(reply, GetParam());
}

// The lambda names each instance after its case, so the output shows "ReplyTable/Whole/Chunked"
// and not an index.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReplyCase>& row) { return std::string(row.param.name); });

TEST(HttpReply, WantsNothingOnceFinished)
{
    ktHttpReply reply;
    EXPECT_TRUE(reply.Add("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n"));
    EXPECT_TRUE(reply.HeaderDone());
    // Only one body byte was announced, so the reply finishes on "x" and reports that it wants
    // nothing more.
    EXPECT_FALSE(reply.Add("xy"));
    reply.End(false); // a reset after the complete body changes nothing
    EXPECT_EQ(reply.GetState(), State::Complete);
    // The reset after completion did not discard the body.
    EXPECT_EQ(reply.TakeBody(), "x");
}

} // namespace
