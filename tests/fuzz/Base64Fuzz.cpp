// The transfer decoders: none produces more bytes than its text holds, a
// decoder only appends (or, for Base64, leaves the output alone on failure),
// and encoding then decoding gives the bytes back.

#include "common/ktBase64.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>

namespace {

// What an output holds before a decoder runs, to see that it stays.
const std::vector<std::uint8_t> kMarker = {0xA5, 0x5A};

bool KeepsMarker(const std::vector<std::uint8_t>& output)
{
    return output.size() >= kMarker.size() && std::equal(kMarker.begin(), kMarker.end(), output.begin());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<std::uint8_t> decoded = kMarker;
    if (Base64Decode(text, decoded)) {
        FUZZ_CHECK(decoded.size() <= text.size() / 4 * 3);
        std::string encoded;
        CBase64Coding().Encode(std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()),
                               encoded);
        std::vector<std::uint8_t> again;
        FUZZ_CHECK(Base64Decode(encoded, again));
        FUZZ_CHECK(again == decoded);
    } else {
        FUZZ_CHECK(decoded == kMarker);
    }

    // Any bytes survive encoding and decoding; lines hold at most 72 characters.
    std::string encoded;
    FUZZ_CHECK(CBase64Coding().Encode(text, encoded));
    for (std::size_t start = 0; start < encoded.size();) {
        const std::size_t end = std::min(encoded.find("\r\n", start), encoded.size());
        FUZZ_CHECK(end - start <= kBase64LineLength);
        start = end + 2;
    }
    std::vector<std::uint8_t> roundTrip;
    FUZZ_CHECK(Base64Decode(encoded, roundTrip));
    FUZZ_CHECK(std::equal(roundTrip.begin(), roundTrip.end(), text.begin(), text.end(),
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    std::vector<std::uint8_t> quoted = kMarker;
    FUZZ_CHECK(DecodeQuotedPrintable(text, quoted));
    FUZZ_CHECK(KeepsMarker(quoted) && quoted.size() - kMarker.size() <= text.size());
    if (text.find('=') == std::string_view::npos)
        FUZZ_CHECK(std::equal(quoted.begin() + 2, quoted.end(), text.begin(), text.end(),
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    std::vector<std::uint8_t> uu = kMarker;
    FUZZ_CHECK(DecodeUU(text, uu));
    FUZZ_CHECK(KeepsMarker(uu) && uu.size() - kMarker.size() <= text.size());
    return 0;
}
