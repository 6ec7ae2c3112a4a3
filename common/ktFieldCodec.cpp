#include "common/ktFieldCodec.h"

#include "common/ktFormat.h"

#include <charconv>
#include <cstdint>

namespace {

inline constexpr std::size_t kChecksumDigits = 3;

struct Escape {
    char plain;
    std::string_view escaped;
};

// "?q" must come last: every "?" of the plain text is written "?q", so a "?"
// in an escaped text always starts one of these pairs, and replacing the
// others first can never take the "?" of a "?q".
constexpr Escape kFieldEscapes[] = {{';', "?s"}, {'\r', "?r"}, {'\n', "?n"}, {'?', "?q"}};
// The order of these pairs is the order in which UnescapeListField replaces them.
constexpr Escape kListEscapes[] = {{'|', "?p"}, {'{', "?b"}, {'}', "?c"}, {'?', "?q"}};

template <std::size_t N> std::string EscapeWith(std::string_view text, const Escape (&escapes)[N])
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool replaced = false;
        for (const Escape& e : escapes) {
            if (c == e.plain) {
                out += e.escaped;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += c;
    }
    return out;
}

// Replaces every occurrence of `find` by `replacement`, scanning from the left
// without overlap and without rescanning what was put in.
std::string ReplaceAll(std::string_view text, std::string_view find, char replacement)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = text.find(find); hit != std::string_view::npos; hit = text.find(find, pos)) {
        out.append(text.substr(pos, hit - pos));
        out += replacement;
        pos = hit + find.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Each pair is replaced in a pass of its own, in the order given.
template <std::size_t N> std::string UnescapeWith(std::string_view escaped, const Escape (&escapes)[N])
{
    std::string out(escaped);
    for (const Escape& e : escapes)
        out = ReplaceAll(out, e.escaped, e.plain);
    return out;
}

bool IsScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a leading decimal integer the way the C "%d" scan does, with 0 for a
// field without a number and for one whose number does not fit an int.
int ReadLeadingInt(std::string_view field)
{
    std::size_t pos = 0;
    while (pos < field.size() && IsScanSpace(field[pos]))
        ++pos;
    bool negative = false;
    if (pos < field.size() && (field[pos] == '+' || field[pos] == '-')) {
        negative = field[pos] == '-';
        ++pos;
    }
    std::size_t end = pos;
    while (end < field.size() && field[end] >= '0' && field[end] <= '9')
        ++end;
    if (end == pos)
        return 0;
    // Parse sign and digits together so that INT_MIN is reachable.
    std::string number = negative ? "-" : "";
    number.append(field.substr(pos, end - pos));
    int value = 0;
    const std::from_chars_result read = std::from_chars(number.data(), number.data() + number.size(), value);
    return read.ec == std::errc() ? value : 0;
}

std::string ChecksumDigits(std::string_view text)
{
    std::uint8_t sum = 0;
    for (char c : text)
        sum = static_cast<std::uint8_t>(sum + static_cast<unsigned char>(c));
    return FormatString("%.3d", static_cast<int>(sum));
}

} // namespace

std::string EscapeField(std::string_view text)
{
    return EscapeWith(text, kFieldEscapes);
}

std::string UnescapeField(std::string_view escaped)
{
    return UnescapeWith(escaped, kFieldEscapes);
}

std::string CutField(std::string_view& rest)
{
    const std::size_t separator = rest.find(';');
    const std::string_view field = rest.substr(0, separator);
    rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    return UnescapeField(field);
}

int CutFieldInt(std::string_view& rest)
{
    return ReadLeadingInt(CutField(rest));
}

bool CutFieldBool(std::string_view& rest)
{
    return CutFieldInt(rest) != 0;
}

std::string CutField(std::string& line)
{
    std::string_view rest(line);
    std::string field = CutField(rest);
    line.erase(0, line.size() - rest.size());
    return field;
}

int CutFieldInt(std::string& line)
{
    return ReadLeadingInt(CutField(line));
}

bool CutFieldBool(std::string& line)
{
    return CutFieldInt(line) != 0;
}

void AppendLineChecksum(std::string& text)
{
    text += ChecksumDigits(text);
}

bool VerifyLineChecksum(std::string& text)
{
    if (text.size() < kChecksumDigits)
        return false;
    const std::string received = text.substr(text.size() - kChecksumDigits);
    text.resize(text.size() - kChecksumDigits);
    return ChecksumDigits(text) == received;
}

std::string EscapeListField(std::string_view text)
{
    return EscapeWith(text, kListEscapes);
}

std::string UnescapeListField(std::string_view escaped)
{
    return UnescapeWith(escaped, kListEscapes);
}
