// The field codec of the configuration text: escaping is undone exactly, a
// line is cut into fields the same way from a string and from a view, cutting
// always ends, and a checksum appended is always verified and removed.

#include "common/ktFieldCodec.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    FUZZ_CHECK(UnescapeField(EscapeField(text)) == text);
    FUZZ_CHECK(UnescapeListField(EscapeListField(text)) == text);
    FUZZ_CHECK(UnescapeField(text).size() <= text.size());
    FUZZ_CHECK(UnescapeListField(text).size() <= text.size());

    // Each cut takes at least its ";" or the rest, so the number of fields is bounded.
    const std::size_t maxFields = static_cast<std::size_t>(std::count(text.begin(), text.end(), ';')) + 1;
    std::string line(text);
    std::string_view rest = text;
    std::size_t fields = 0;
    while (!line.empty()) {
        FUZZ_CHECK(++fields <= maxFields);
        std::string_view restCopy = rest;
        std::string lineCopy = line;
        FUZZ_CHECK(CutFieldInt(lineCopy) == CutFieldInt(restCopy));
        FUZZ_CHECK(lineCopy == restCopy);
        const std::string field = CutField(line);
        FUZZ_CHECK(field == CutField(rest));
        FUZZ_CHECK(line == rest);
        FUZZ_CHECK(field.size() <= text.size());
    }
    FUZZ_CHECK(rest.empty());

    std::string checked(text);
    AppendLineChecksum(checked);
    FUZZ_CHECK(checked.size() == text.size() + 3);
    FUZZ_CHECK(VerifyLineChecksum(checked));
    FUZZ_CHECK(checked == text);

    // Any text: a verified checksum leaves three bytes fewer, a short text stays.
    std::string received(text);
    VerifyLineChecksum(received);
    FUZZ_CHECK(received.size() == (text.size() < 3 ? text.size() : text.size() - 3));
    return 0;
}
