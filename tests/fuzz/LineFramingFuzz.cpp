// Framing of received bytes into CR LF lines: fed in pieces, the lines and the
// pending rest together are exactly the bytes received (NUL turned into a
// blank), every line ends with its only CR LF, and the pieces do not change
// the lines.

#include "common/ktLineFraming.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>

namespace {

// Checks the shape of one framed line: CR LF at its end and nowhere else
// (a lone CR or LF may stand inside it).
bool IsFramedLine(const std::string& line)
{
    return line.ends_with("\r\n") && line.find("\r\n") == line.size() - 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    // A small cap, so that inputs reach it.
    const std::size_t maxPending = input.TakeByte() * 4u;
    const std::uint8_t seed = input.TakeByte();
    const std::string_view received = input.Rest();

    std::string expected(received);
    std::replace(expected.begin(), expected.end(), '\0', ' ');

    std::string pending;
    std::vector<std::string> lines;
    std::string framed; // every byte of every line so far
    std::size_t fed = 0;
    ForEachPiece(received, seed, [&](std::string_view piece) {
        const std::size_t before = lines.size();
        const bool withinCap = FrameReceivedLines(pending, piece, lines, maxPending);
        fed += piece.size();
        FUZZ_CHECK(withinCap == (pending.size() <= maxPending));
        FUZZ_CHECK(pending.find("\r\n") == std::string::npos);
        for (std::size_t i = before; i < lines.size(); ++i) {
            FUZZ_CHECK(IsFramedLine(lines[i]));
            framed += lines[i];
        }
        // A call's last line is the one that ends with the CR LF found.
        FUZZ_CHECK(lines.size() == before || lines.back().ends_with("\r\n"));
        FUZZ_CHECK(framed + pending == std::string_view(expected).substr(0, fed));
        return true;
    });

    // The same bytes in one piece give the same lines.
    std::string wholePending;
    std::vector<std::string> wholeLines;
    FrameReceivedLines(wholePending, received, wholeLines, maxPending);
    FUZZ_CHECK(wholeLines == lines);
    FUZZ_CHECK(wholePending == pending);
    return 0;
}
