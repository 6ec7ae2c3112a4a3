/*
 * Decodes Base64, quoted-printable and uuencoded text into byte vectors and encodes Base64 text
 * with CR LF line breaks. Base64 and uuencode share Unpack, which turns four 6-bit values into
 * three bytes. Base64Decode drops blanks and line ends first, checks length and padding, and
 * replaces the output only on success; DecodeQuotedPrintable and DecodeUU append to the output,
 * skip what they cannot read and always report success.
 */
#include "common/ktBase64.h"
#include "common/ktText.h"

#include <array>
#include <utility>

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::size_t kMaxPadding = 2;
constexpr int kNotInAlphabet = -1;

// Every byte outside the alphabet, the pad character included, maps to kNotInAlphabet;
// Base64Decode handles pads before the lookup.
constexpr std::array<int, 256> MakeDecodeTable()
{
    std::array<int, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> kDecodeTable = MakeDecodeTable();

bool IsBase64Space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Three bytes from four 6-bit values.
std::array<std::uint8_t, 3> Unpack(const unsigned (&v)[4])
{
    // Example: the values 16, 16, 0, 0 give the bytes 65, 0, 0; the mask drops the bits shifted
    // above a byte.
    return {static_cast<std::uint8_t>((v[0] << 2 | v[1] >> 4) & 0xFF),
            static_cast<std::uint8_t>((v[1] << 4 | v[2] >> 2) & 0xFF),
            static_cast<std::uint8_t>((v[2] << 6 | v[3]) & 0xFF)};
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The two characters of an escape read as hexadecimal up to the first
// character that is not a digit; no digit gives 0.
std::uint8_t ReadHexPair(char high, char low)
{
    const int h = HexValue(high);
    if (h < 0)
        return 0;
    const int l = HexValue(low);
    // Example: "4x" gives 4, while "x4" gives 0 without looking at the second character.
    return static_cast<std::uint8_t>(l < 0 ? h : h * 16 + l);
}

constexpr std::string_view kSoftLineBreak = "=\r\n";

std::string RemoveSoftLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // Only the exact sequence "=" CR LF is removed; an "=" before a bare LF stays and is later
    // read as an escape.
    for (std::size_t hit = text.find(kSoftLineBreak); hit != std::string_view::npos;
         hit = text.find(kSoftLineBreak, pos)) {
        out.append(text.substr(pos, hit - pos));
        pos = hit + kSoftLineBreak.size();
    }
    out.append(text.substr(pos));
    return out;
}

// uuencode: a length character of 32 + n, then groups of four characters each
// worth (c - 32) mod 64.
constexpr int kUUOffset = 32;
constexpr int kUUMaxLengthChar = 127;
constexpr unsigned kUUValueMask = 63;

void DecodeUULine(std::string_view line, std::vector<std::uint8_t>& output)
{
    // Header and trailer lines, and the "`" line, yield nothing.
    if (line.empty() || line.starts_with("begin") || line.starts_with("end") || line == "`")
        return;
    const int lengthChar = static_cast<unsigned char>(line.front());
    if (lengthChar < kUUOffset || lengthChar > kUUMaxLengthChar)
        return;
    const std::size_t count = static_cast<std::size_t>(lengthChar - kUUOffset);
    // Each group of four characters carries three bytes, so a length character of 32 + 5 needs two
    // groups; a line too short for them is skipped whole, and bytes past the count are dropped.
    const std::size_t groups = (count + 2) / 3;
    const std::string_view body = line.substr(1);
    if (body.size() < groups * 4)
        return;
    std::size_t written = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        unsigned v[4];
        for (std::size_t i = 0; i < 4; ++i)
            v[i] = (static_cast<unsigned char>(body[g * 4 + i]) - static_cast<unsigned>(kUUOffset)) & kUUValueMask;
        for (std::uint8_t byte : Unpack(v)) {
            if (written == count)
                break;
            output.push_back(byte);
            ++written;
        }
    }
}

} // namespace

bool CBase64Coding::Encode(std::string_view source, std::string& target)
{
    target.clear();
    // Room for four characters per three bytes plus a CR LF pair for each 54 source bytes.
    target.reserve((source.size() + 2) / 3 * 4 + (source.size() / 54 + 1) * 2);
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(source[i])); };
    std::size_t characters = 0;
    std::size_t i = 0;
    for (; i + 3 <= source.size(); i += 3) {
        const unsigned group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6)
            target += kAlphabet[group >> shift & 0x3F];
        characters += 4;
        if (characters % kBase64LineLength == 0)
            target += "\r\n";
    }
    const std::size_t rest = source.size() - i;
    // Example: four source bytes give one full group of four characters, and the last byte gives
    // two characters and "==", eight in all.
    if (rest == 1) {
        const unsigned group = at(i) << 16;
        target += kAlphabet[group >> 18 & 0x3F];
        target += kAlphabet[group >> 12 & 0x3F];
        target += "==";
    } else if (rest == 2) {
        const unsigned group = at(i) << 16 | at(i + 1) << 8;
        target += kAlphabet[group >> 18 & 0x3F];
        target += kAlphabet[group >> 12 & 0x3F];
        target += kAlphabet[group >> 6 & 0x3F];
        target += kPad;
    }
    return true;
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& output)
{
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (!IsBase64Space(c))
            compact += c;
    // The length is checked before any size is derived from the padding, so a
    // short text such as "=" or "==" can never yield a negative size.
    if (compact.size() % 4 != 0)
        return false;
    const std::size_t firstPad = compact.find(kPad);
    // Example: "QQ==" has its first pad at 2, so padding is 2 and size is 3 - 2 = 1 byte; "QQ=Q"
    // is refused by the loop below, which needs every character from the first pad on to be a pad.
    const std::size_t padding = firstPad == std::string::npos ? 0 : compact.size() - firstPad;
    // Padding stands only at the very end: data after an "=" would otherwise
    // be read as zero bits and the damaged bytes reported as a success.
    if (padding > kMaxPadding)
        return false;
    for (std::size_t k = 0; k < padding; ++k)
        if (compact[firstPad + k] != kPad)
            return false;
    const std::size_t size = compact.size() / 4 * 3 - padding;
    std::vector<std::uint8_t> decoded;
    decoded.reserve(size);
    for (std::size_t g = 0; g < compact.size(); g += 4) {
        unsigned v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = compact[g + k];
            if (c == kPad) {
                v[k] = 0;
                continue;
            }
            const int value = kDecodeTable[static_cast<unsigned char>(c)];
            if (value == kNotInAlphabet)
                return false;
            v[k] = static_cast<unsigned>(value);
        }
        // Pads count as zero bits, and only the first size bytes are kept, so the bytes they
        // produce are dropped.
        for (std::uint8_t byte : Unpack(v))
            if (decoded.size() < size)
                decoded.push_back(byte);
    }
    // Moved in only here, so a failing text leaves the caller's output as it was.
    output = std::move(decoded);
    return true;
}

bool DecodeQuotedPrintable(std::string_view text, std::vector<std::uint8_t>& output)
{
    const std::string joined = RemoveSoftLineBreaks(text);
    output.reserve(output.size() + joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const char c = joined[i];
        // An "=" with fewer than two characters after it is dropped and those characters are kept
        // as they are.
        if (c != '=') {
            output.push_back(static_cast<std::uint8_t>(c));
        } else if (joined.size() - i > 2) {
            output.push_back(ReadHexPair(joined[i + 1], joined[i + 2]));
            i += 2;
        }
    }
    return true;
}

bool DecodeUU(std::string_view text, std::vector<std::uint8_t>& output)
{
    // Only lines ended by a line feed are decoded, each trimmed before DecodeUULine; text after
    // the last line feed is not read.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        DecodeUULine(TrimWhiteSpace(text.substr(0, end)), output);
        text.remove_prefix(end + 1);
    }
    return true;
}
