// The exchange's steps against a scripted service: the requests in order,
// the progress, retries of a chunk whose checksum fails, a refused import,
// the length limit of three-digit chunk numbers, and cancel.

#include "ZelmorAdmin/ConfigExchange.h"
#include "common/ktException.h"
#include "common/ktFieldCodec.h"
#include "common/ktFormat.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace {

// Answers each request with the scripted reply; records the requests.
class ScriptedService : public ExchangeRequests {
public:
    // Records every command before answering, so tests can compare the whole request sequence. A
    // set `answer` takes precedence over the queue. An exhausted queue throws as a dropped
    // connection would, which the "connection gone" case expects to end as a Communication
    // failure.
    std::string Request(const std::string& command, int) override
    {
        requests.push_back(command);
        if (answer)
            return answer(command);
        if (replies.empty())
            throw ktException("no reply");
        std::string reply = replies.front();
        replies.pop_front();
        return reply;
    }
    std::vector<std::string> requests;
    std::deque<std::string> replies;
    std::function<std::string(const std::string&)> answer;
};

class RecordedProgress : public ExchangeProgress {
public:
    // Each call appends its percent. Once `cancelAfter` calls are recorded, Cancelled reports true
    // from then on; the default -1 never cancels.
    void Update(const std::string&, int percent) override
    {
        positions.push_back(percent);
        if (cancelAfter >= 0 && static_cast<int>(positions.size()) >= cancelAfter)
            cancelled = true;
    }
    bool Cancelled() const override { return cancelled; }
    std::vector<int> positions;
    int cancelAfter = -1;
    bool cancelled = false;
};

// A chunk as the service sends it: the text followed by the line checksum that AppendLineChecksum
// writes.
std::string WithChecksum(std::string text)
{
    AppendLineChecksum(text);
    return text;
}

// Returns the kind carried by the thrown ExchangeError; other exceptions propagate. If nothing is
// thrown, the test is marked failed.
ExchangeFailure FailureOf(const std::function<void()>& exchange)
{
    try {
        exchange();
    } catch (const ExchangeError& failure) {
        return failure.Kind();
    }
    ADD_FAILURE() << "the exchange did not fail";
    return ExchangeFailure::Communication;
}

TEST(ConfigExchangeTest, FetchAsksForEveryChunkAndRetriesABadChecksum)
{
    const std::string a(200, 'a'), b(200, 'b'), c = "41;end";
    ScriptedService service;
    // In order, these answer the export request, the count, chunk 0, a chunk 1 whose trailing
    // "999" fails the checksum, the retried chunk 1, chunk 2, and finally d003A, the request past
    // the last chunk.
    service.replies = {"OK", "003", WithChecksum(a), "bbb" + std::string("999"), WithChecksum(b), WithChecksum(c),
                       "..."};
    RecordedProgress progress;
    EXPECT_EQ(FetchConfigurationText(service, progress), a + b + c);
    // The two opening commands use the top of the three-digit range. Chunk numbers count up from
    // 000, and d001A repeats for the bad checksum.
    EXPECT_EQ(service.requests,
              (std::vector<std::string>{"d999A", "d998A", "d000A", "d001A", "d001A", "d002A", "d003A"}));
    // Percent is the number of chunks received out of three, by integer division: 100*1/3 = 33,
    // 100*2/3 = 66, 100*3/3 = 100.
    EXPECT_EQ(progress.positions, (std::vector<int>{0, 0, 0, 33, 66, 100, 100}));
}

TEST(ConfigExchangeTest, FetchFailsOnWrongRepliesAndStopsAtTheChunkLimit)
{
    struct Case {
        const char* name;
        std::deque<std::string> replies;
        ExchangeFailure failure;
    };
    const std::string badChunk = "x123";
    std::deque<std::string> tenBad = {"OK", "001"};
    for (int i = 0; i < kExchangeTries; ++i)
        tenBad.push_back(badChunk);
    // A count must be exactly three digits. Two digits are a malformed reply; four digits mean
    // more chunks than three-digit numbers address, hence TooLong. An empty chunk fails despite a
    // valid checksum, so "..." is never reached.
    const Case cases[] = {
        {"export not acknowledged", {"NAK"}, ExchangeFailure::Communication},
        {"count of two digits", {"OK", "12"}, ExchangeFailure::Communication},
        {"count of four digits", {"OK", "1000"}, ExchangeFailure::TooLong},
        {"a chunk that keeps failing", tenBad, ExchangeFailure::Communication},
        {"connection gone", {"OK"}, ExchangeFailure::Communication},
        {"an empty chunk", {"OK", "002", WithChecksum(""), "..."}, ExchangeFailure::Communication},
    };
    for (const Case& c : cases) {
        ScriptedService service;
        service.replies = c.replies;
        RecordedProgress progress;
        EXPECT_EQ(FailureOf([&] { FetchConfigurationText(service, progress); }), c.failure) << c.name;
    }

    // A service that never ends its chunks: index 998 would be a command.
    ScriptedService endless;
    // A count of "000" and a valid chunk for every other request keep the fetch asking past its
    // count.
    endless.answer = [](const std::string& command) {
        return command == "d999A" ? std::string("OK") : command == "d998A" ? "000" : WithChecksum("x");
    };
    RecordedProgress progress;
    EXPECT_EQ(FailureOf([&] { FetchConfigurationText(endless, progress); }), ExchangeFailure::TooLong);
    // The next chunk number, 998, is the count command, so the fetch stops before sending it.
    EXPECT_EQ(endless.requests.back(), "d997A");
    EXPECT_EQ(progress.positions[3], 0); // a count of 0 divides nothing
}

TEST(ConfigExchangeTest, SendUploadsEveryChunkWithItsChecksumAndReportsTheImport)
{
    const std::string text = std::string(200, 'a') + "41;b";
    ScriptedService service;
    // The NAK answers the first u000, so that chunk is sent again.
    service.replies = {"OK", "NAK", "OK", "OK", "OK"};
    RecordedProgress progress;
    SendConfigurationText(service, progress, text);
    // The split after 200 characters is the short chunk size. Open and close commands end in a
    // newline; chunk lines are "u", the three-digit number and the checksummed text.
    EXPECT_EQ(service.requests, (std::vector<std::string>{"u997\n", "u000" + WithChecksum(std::string(200, 'a')),
                                                          "u000" + WithChecksum(std::string(200, 'a')),
                                                          "u001" + WithChecksum("41;b"), "u999\n"}));
    EXPECT_EQ(progress.positions.back(), 100);

    ScriptedService refusing;
    // A NAK to a chunk means resend, but a NAK to the closing u999 means the import was refused.
    refusing.replies = {"OK", "OK", "NAK"};
    EXPECT_EQ(FailureOf([&] { SendConfigurationText(refusing, progress, "41;x"); }), ExchangeFailure::Refused);
}

TEST(ConfigExchangeTest, TextTooLongForThreeDigitChunksIsRefusedBeforeAnythingIsSent)
{
    ScriptedService service;
    service.answer = [](const std::string&) { return std::string("OK"); };
    RecordedProgress progress;
    // Exactly kMaxExchangeText still goes through; clearing the requests lets the check below see
    // only the second call.
    SendConfigurationText(service, progress, std::string(kMaxExchangeText, 'x'));
    service.requests.clear();
    EXPECT_EQ(FailureOf([&] { SendConfigurationText(service, progress, std::string(kMaxExchangeText + 1, 'x')); }),
              ExchangeFailure::TooLong);
    EXPECT_TRUE(service.requests.empty());
}

// A text longer than short chunks can carry goes in large chunks, each ended
// by a CR, which tells the service that it is whole.
TEST(ConfigExchangeTest, TextBeyondShortChunksGoesInLargeChunksEndedByACr)
{
    const std::string text(kMaxChunks * kConfigChunkSize + 1, 'x');
    ScriptedService service;
    service.answer = [](const std::string&) { return std::string("OK"); };
    RecordedProgress progress;
    SendConfigurationText(service, progress, text);
    // Ceiling division: a text of 10 with a large chunk size of 4 gives (10+3)/4 = 3 chunks, plus
    // the opening and closing requests.
    const std::size_t chunks = (text.size() + kLargeConfigChunkSize - 1) / kLargeConfigChunkSize;
    ASSERT_EQ(service.requests.size(), chunks + 2);
    EXPECT_EQ(service.requests[1], "u000" + WithChecksum(std::string(kLargeConfigChunkSize, 'x')) + "\r");
    // The last chunk carries the remainder, 10 - 2*4 = 2 in that example. It sits at index
    // `chunks` because index 0 is u997.
    const std::size_t last = text.size() - (chunks - 1) * kLargeConfigChunkSize;
    EXPECT_EQ(service.requests[chunks],
              FormatString("u%03d", static_cast<int>(chunks - 1)) + WithChecksum(std::string(last, 'x')) + "\r");
}

TEST(ConfigExchangeTest, CancelEndsTheExchangeBeforeItsNextRequest)
{
    ScriptedService service;
    service.answer = [](const std::string&) { return std::string("OK"); };
    RecordedProgress progress;
    progress.cancelAfter = 2; // during the first chunk
    EXPECT_EQ(FailureOf([&] { SendConfigurationText(service, progress, std::string(1000, 'x')); }),
              ExchangeFailure::Cancelled);
    EXPECT_EQ(service.requests.size(), 1u); // u997 only: the service keeps its settings
    EXPECT_NE(service.requests.back(), "u999\n");
}

} // namespace
