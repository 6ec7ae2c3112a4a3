/*
 * Sorts the bytes an administration connection holds into one command. ClassifyViewerInput picks
 * the family by the first byte. ClassifyFetch or ClassifyUpload then check the length, the
 * three-digit index and, for uploads, the chunk body. Short prefixes yield Incomplete unless
 * `final` is set; after that the same bytes are judged as they stand.
 */
#include "ZelmorSrv/host/ViewerCommand.h"

#include "common/ktFieldCodec.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text)
{
    for (const char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

// The three-digit index at positions 1 to 3; -1 when they are not digits.
int IndexOf(std::string_view input)
{
    const std::string_view digits = input.substr(1, 3);
    if (digits.size() != 3 || !AllDigits(digits))
        return -1;
    // Example: "d042x" gives 0*100 + 4*10 + 2 = 42.
    return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

ViewerCommand Make(ViewerCommandKind kind, int index = 0)
{
    ViewerCommand command;
    command.kind = kind;
    command.index = index;
    return command;
}

ViewerCommand MakeStore(int index, std::string_view body)
{
    ViewerCommand command = Make(ViewerCommandKind::Store, index);
    command.body = std::string(body);
    return command;
}

ViewerCommand ClassifyFetch(std::string_view input, bool final)
{
    constexpr std::size_t kFetchLength = 5;
    // Shorter than "dNNNx": a prefix such as "d" or "d99", with only digits after the d, waits for
    // more, and anything else is text.
    if (input.size() < kFetchLength)
        return !final && AllDigits(input.substr(1)) ? Make(ViewerCommandKind::Incomplete)
                                                    : Make(ViewerCommandKind::Text);
    // Longer than five bytes is never a fetch; the fifth byte itself is not looked at.
    if (input.size() != kFetchLength)
        return Make(ViewerCommandKind::Text);
    const int index = IndexOf(input);
    switch (index) {
    case -1:
        return Make(ViewerCommandKind::BadIndex);
    case kIndexAll:
        return Make(ViewerCommandKind::Export);
    case kIndexCount:
        return Make(ViewerCommandKind::Count);
    default:
        // 997 is an ordinary fetch here; only uploads treat it as a command.
        return Make(ViewerCommandKind::Fetch, index);
    }
}

ViewerCommand ClassifyUpload(std::string_view input, bool final)
{
    constexpr std::size_t kHeadLength = 4;
    // Shorter than "uNNN": "u" or "u0" waits, while "ux" is text.
    if (input.size() < kHeadLength)
        return !final && AllDigits(input.substr(1)) ? Make(ViewerCommandKind::Incomplete)
                                                    : Make(ViewerCommandKind::Text);
    const int index = IndexOf(input);
    // The three command indices are recognised on the index alone; any bytes after them are not
    // looked at.
    switch (index) {
    case -1:
        return Make(ViewerCommandKind::BadIndex);
    case kIndexEmpty:
        return Make(ViewerCommandKind::EmptyChunks);
    case kIndexCount:
        return Make(ViewerCommandKind::CheckChunks);
    case kIndexAll:
        return Make(ViewerCommandKind::Import);
    default:
        break;
    }
    const std::string_view body = input.substr(kHeadLength);
    // A CR ends the chunk: it is stored without the CR when the rest fits kMaxChunkBody, otherwise
    // it is refused.
    if (!body.empty() && body.back() == '\r')
        return body.size() - 1 <= kMaxChunkBody ? MakeStore(index, body.substr(0, body.size() - 1))
                                                : Make(ViewerCommandKind::BadChunk);
    // A long chunk is whole only at its CR.
    if (body.size() > kMaxShortChunkBody)
        return !final && body.size() <= kMaxChunkBody ? Make(ViewerCommandKind::Incomplete)
                                                      : Make(ViewerCommandKind::BadChunk);
    // A short one without its CR is whole once its checksum matches.
    std::string check(body);
    if (!final && !VerifyLineChecksum(check))
        return Make(ViewerCommandKind::Incomplete);
    // With `final` set, the body is stored even when its checksum fails; ktSocket_Viewer::Store
    // checks it again and answers NAK.
    return MakeStore(index, body);
}

} // namespace

ViewerCommand ClassifyViewerInput(std::string_view input, bool configurationPresent, bool final)
{
    // The triggers work with or without the configuration interface, and only as the whole input.
    if (input == "t" || input == "v")
        return Make(ViewerCommandKind::Trigger, input == "t" ? 0 : 1);
    if (!configurationPresent || input.empty())
        return Make(ViewerCommandKind::Text);
    if (input == "l")
        return Make(ViewerCommandKind::Ignore);
    if (input.front() == 'd')
        return ClassifyFetch(input, final);
    if (input.front() == 'u')
        return ClassifyUpload(input, final);
    return Make(ViewerCommandKind::Text);
}
