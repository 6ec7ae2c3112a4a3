/*
 * Checks the line framer, which splits received text into lines ended by CR LF and carries any
 * unended rest in a pending string across reads. Each table case feeds its reads in order. For
 * every read it checks that CountReceivedLines predicts how many lines FrameReceivedLines will
 * queue for the same pending text, then compares the queued lines and the leftover. Only a CR
 * directly followed by LF ends a line; lone CRs and LFs stay inside a line, and NUL bytes become
 * blanks. A cap test shows that only the unended rest is limited.
 */
#include "common/ktLineFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct FramingCase {
    const char* name;
    std::vector<std::string> reads; // the received pieces, in order
    std::vector<std::string> lines; // what is queued
    std::string pending;            // what waits for its line end
};

class FramingTable : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingTable, QueuesLinesAndKeepsTheRest)
{
    const FramingCase& c = GetParam();
    std::string pending;
    std::vector<std::string> lines;
    for (const std::string& read : c.reads) {
        // Counting the lines of a read gives what framing it makes.
        const std::size_t counted = CountReceivedLines(pending, read);
        const std::size_t before = lines.size();
        // Refusal happens only beyond the cap, which no table case reaches; a failure here would
        // make the later reads meaningless, so the test stops.
        ASSERT_TRUE(FrameReceivedLines(pending, read, lines));
        // The count must equal the number of lines that this read queued, including a line whose
        // first part came from an earlier read.
        EXPECT_EQ(lines.size() - before, counted);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(pending, c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramingTable,
    testing::Values(
        FramingCase{"Whole", {"+OK ready\r\n"}, {"+OK ready\r\n"}, ""},
        FramingCase{"TwoInOneRead", {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}, ""},
        FramingCase{"LineInTwoPieces", {"+OK 2 m", "essages\r\n"}, {"+OK 2 messages\r\n"}, ""},
        FramingCase{"CrAndLfSplit", {"abc\r", "\ndef\r", "\n"}, {"abc\r\n", "def\r\n"}, ""},
        FramingCase{"ByteByByte", {"o", "k", "\r", "\n", "x"}, {"ok\r\n"}, "x"},
        FramingCase{"LoneCrStaysInside", {"abc\rdef\r\n"}, {"abc\rdef\r\n"}, ""},
        FramingCase{"LoneCrWaitsForAPair", {"abc\rdef"}, {}, "abc\rdef"},
        FramingCase{"LoneCrBeforeSplitPair", {"abc\rdef\r", "\n"}, {"abc\rdef\r\n"}, ""},
        // A CR before a dot line is no end of a mail's text.
        FramingCase{"LoneCrBeforeDotLine", {"Regards.\r\n\r.\r\n+OK\r\n"}, {"Regards.\r\n", "\r.\r\n", "+OK\r\n"}, ""},
        FramingCase{"LoneLfBeforeDotLine", {"a\n.\r\n"}, {"a\n.\r\n"}, ""},
        FramingCase{"LoneLfStaysInside", {"abc\ndef\r\n"}, {"abc\ndef\r\n"}, ""},
        FramingCase{"CrCrLf", {"\r\r\n"}, {"\r\r\n"}, ""}, FramingCase{"EmptyLine", {"\r\n\r\n"}, {"\r\n", "\r\n"}, ""},
        FramingCase{"NulBecomesBlank", {"a\0b\r\n"s, "\0"s}, {"a b\r\n"}, " "},
        FramingCase{"TextLeftPending", {"one\r\ntw", "o"}, {"one\r\n"}, "two"},
        FramingCase{"NothingReceived", {""}, {}, ""}, FramingCase{"ManyLoneCrs", {"a\rb\rc\r\n"}, {"a\rb\rc\r\n"}, ""},
        FramingCase{"LoneCrAfterLastPairWaits", {"a\r\nb\rc"}, {"a\r\n"}, "b\rc"},
        FramingCase{"PendingLoneCrEndsAtALaterPair", {"a\rb", "c\r\nd"}, {"a\rbc\r\n"}, "d"},
        FramingCase{"PendingCrThenOtherByte", {"ab\r", "x\r\n"}, {"ab\rx\r\n"}, ""},
        FramingCase{"PendingCrThenDotLine", {"\r", ".\r\n"}, {"\r.\r\n"}, ""},
        FramingCase{"PendingWithoutPairGrows", {"ab", "c\rd", "e"}, {}, "abc\rde"}),
    [](const testing::TestParamInfo<FramingCase>& param) { return param.param.name; });

TEST(Framing, TextBeyondTheCapIsRefused)
{
    std::string pending;
    std::vector<std::string> lines;
    // Eight unended bytes equal the cap of 8 and are still accepted.
    EXPECT_TRUE(FrameReceivedLines(pending, "12345678", lines, 8));
    // One more byte makes 9 pending bytes, over the cap, so the read is refused.
    EXPECT_FALSE(FrameReceivedLines(pending, "9", lines, 8));
    // Complete lines do not count against the cap, only the unended rest.
    pending.clear();
    // The first line is queued and does not count; the rest, "12345678", is 8 bytes, which is
    // exactly the cap.
    EXPECT_TRUE(FrameReceivedLines(pending, "1234567\r\n12345678", lines, 8));
    EXPECT_EQ(lines.back(), "1234567\r\n");
}

} // namespace
