// State files read back: a sequence of field reads either ends with
// ktException or gives values that, written and read again, are the same; the
// written bytes cut short fail on the last field.

#include "common/ktArchive.h"
#include "common/ktException.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>
#include <variant>
#include <vector>

namespace {

using Field = std::variant<std::int32_t, std::uint8_t, std::int64_t, std::string>;

// Reads one field of the kind `kind` (0 int, 1 byte, 2 time, 3 text).
Field ReadField(ktArchive& archive, int kind)
{
    switch (kind) {
    case 0:
        return archive.ReadInt();
    case 1:
        return archive.ReadByte();
    case 2:
        return archive.ReadTime();
    default:
        return archive.ReadText();
    }
}

void WriteField(ktArchive& archive, const Field& field)
{
    std::visit(
        [&archive](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::int32_t>)
                archive.WriteInt(value);
            else if constexpr (std::is_same_v<T, std::uint8_t>)
                archive.WriteByte(value);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                archive.WriteTime(value);
            else
                archive.WriteText(value);
        },
        field);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    // Two bytes choose up to eight field kinds, two bits each.
    const unsigned plan = input.TakeByte() | input.TakeByte() << 8;
    const std::string bytes(input.Rest());

    ktArchive loading = ktArchive::ForLoading(bytes);
    std::vector<Field> fields;
    std::size_t textBytes = 0;
    try {
        for (int i = 0; i < 8; ++i) {
            fields.push_back(ReadField(loading, static_cast<int>((plan >> (2 * i)) & 3U)));
            if (const auto* text = std::get_if<std::string>(&fields.back()))
                textBytes += text->size();
        }
    } catch (const ktException&) {
        // A short or damaged field: the fields before it stand.
    }
    // Wide text turns into at most three UTF-8 bytes per two bytes read.
    FUZZ_CHECK(textBytes <= bytes.size() * 3 / 2);

    ktArchive storing = ktArchive::ForStoring();
    for (const Field& field : fields)
        WriteField(storing, field);
    ktArchive reloading = ktArchive::ForLoading(storing.Bytes());
    for (std::size_t i = 0; i < fields.size(); ++i)
        FUZZ_CHECK(ReadField(reloading, static_cast<int>(fields[i].index())) == fields[i]);
    FUZZ_CHECK(reloading.AtEnd());

    // The written fields cut short: the last field read fails.
    if (!storing.Bytes().empty()) {
        ktArchive shortened = ktArchive::ForLoading(storing.Bytes().substr(0, storing.Bytes().size() - 1));
        bool threw = false;
        try {
            for (const Field& field : fields)
                ReadField(shortened, static_cast<int>(field.index()));
        } catch (const ktException&) {
            threw = true;
        }
        FUZZ_CHECK(threw);
    }
    return 0;
}
