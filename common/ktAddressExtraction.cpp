#include "common/ktAddressExtraction.h"

#include "common/ktText.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr std::string_view kStrictSpecials = "+-.@^_`{}";
constexpr std::string_view kInnerSpecials = "!#$%&'*/=~";
constexpr std::string_view kDomainEndChars = "_-.";
constexpr std::string_view kReceivedSeparators = " \t()[]:";
constexpr std::array<std::string_view, 5> kReceivedStopWords = {"envelope-sender", "envelope-from", "sender",
                                                                "smtp-auth", "env-from"};
constexpr std::string_view kReceivedForWord = "for";
constexpr char kQuote = '"';
constexpr unsigned kIPv4PartLimit = 256;
constexpr std::size_t kIPv4Dots = 3;

constexpr bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The class of every byte, looked up once per byte of a scanned text.
enum ByteClass : std::uint8_t { kStrictByte = 1, kWideByte = 2, kReceivedSeparator = 4 };

constexpr std::array<std::uint8_t, 256> MakeByteClasses()
{
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t b = 0; b < classes.size(); ++b) {
        const auto c = static_cast<char>(b);
        if (IsAsciiAlnum(c) || kStrictSpecials.find(c) != std::string_view::npos)
            classes[b] |= kStrictByte | kWideByte;
        if (kInnerSpecials.find(c) != std::string_view::npos)
            classes[b] |= kWideByte;
        if (kReceivedSeparators.find(c) != std::string_view::npos)
            classes[b] |= kReceivedSeparator;
    }
    return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();

bool HasClass(char c, ByteClass byteClass)
{
    return (kByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

bool IsStrict(char c)
{
    return HasClass(c, kStrictByte);
}
bool IsWide(char c)
{
    return HasClass(c, kWideByte);
}

bool IsHighByte(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

// The end (one past the closing quote) of the quoted string that opens at
// `open`, a backslash taking the byte after it as it is; npos when the
// string is not closed.
std::size_t QuotedStringEnd(std::string_view text, std::size_t open)
{
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == kQuote)
            return i + 1;
    }
    return std::string_view::npos;
}

// The "@" that ends the local part: the first one outside a quoted string.
std::size_t SeparatorOf(std::string_view candidate)
{
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        if (candidate[i] == kQuote) {
            i = QuotedStringEnd(candidate, i) - 1; // a candidate holds closed strings only
            continue;
        }
        if (candidate[i] == '@')
            return i;
    }
    return std::string_view::npos;
}

bool DomainIsValid(std::string_view domain)
{
    return !domain.empty() && domain.find('@') == std::string_view::npos &&
           domain.find('.') != std::string_view::npos &&
           kDomainEndChars.find(domain.front()) == std::string_view::npos &&
           kDomainEndChars.find(domain.back()) == std::string_view::npos;
}

// The domain of `candidate` after its "@" at `at`, or an empty view when the
// "@" is missing, first or last, or the domain breaks the rules.
std::string_view ValidDomain(std::string_view candidate, std::size_t at)
{
    if (at == std::string_view::npos || at == 0 || at + 1 == candidate.size())
        return {};
    const std::string_view domain = candidate.substr(at + 1);
    return DomainIsValid(domain) ? domain : std::string_view();
}

bool AddressIsValid(std::string_view candidate)
{
    const std::size_t at = SeparatorOf(candidate);
    if (ValidDomain(candidate, at).empty())
        return false;
    const std::string_view local = candidate.substr(0, at);
    return local.front() != '.' && local.back() != '.';
}

// The end of the candidate address that starts at `pos`: address characters,
// bytes of 0x80 and above and closed quoted runs up to the "@", address
// characters after it.
std::size_t CandidateEnd(std::string_view text, std::size_t pos)
{
    bool inDomain = false;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == kQuote && !inDomain) {
            const std::size_t end = QuotedStringEnd(text, pos);
            if (end == std::string_view::npos)
                break;
            pos = end;
        } else if (c == '@' && !inDomain) {
            inDomain = true;
            ++pos;
        } else if (IsWide(c) || (IsHighByte(c) && !inDomain)) {
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

// Splits `text` into candidates: leading characters for which `skip` holds are
// dropped, the longest run of wide address characters is taken, and with
// `trimEnd` its trailing non-strict characters are dropped. `visit` returns
// false to stop the scan.
template <typename Skip, typename Visit>
void ForEachCandidate(std::string_view text, Skip skip, bool trimEnd, Visit visit)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && skip(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && IsWide(text[end]))
            ++end;
        std::string_view candidate = text.substr(pos, end - pos);
        pos = end;
        if (trimEnd)
            while (!candidate.empty() && !IsStrict(candidate.back()))
                candidate.remove_suffix(1);
        if (!candidate.empty() && !visit(candidate))
            return;
    }
}

// The value of a run of digits, or kIPv4PartLimit once it reaches it.
unsigned PartValue(std::string_view digits)
{
    unsigned value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value >= kIPv4PartLimit)
            return kIPv4PartLimit;
    }
    return value;
}

// True when `text` holds the dots of an address at least: most header lines
// hold fewer, and their bytes need not be looked at one by one.
bool HoldsIPv4Dots(std::string_view text)
{
    std::size_t dots = 0;
    for (std::size_t at = text.find('.'); at != std::string_view::npos; at = text.find('.', at + 1))
        if (++dots == kIPv4Dots)
            return true;
    return false;
}

bool IPv4IsValid(std::string_view candidate)
{
    // Most runs of a header (dates, times, versions) hold fewer dots: no need to look further.
    if (static_cast<std::size_t>(std::count(candidate.begin(), candidate.end(), '.')) != kIPv4Dots)
        return false;
    std::string_view rest = candidate;
    for (std::size_t part = 0; part < kIPv4Dots; ++part) {
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 0 || PartValue(rest.substr(0, dot)) >= kIPv4PartLimit)
            return false;
        rest.remove_prefix(dot + 1);
    }
    return !rest.empty() && rest.find('.') == std::string_view::npos && PartValue(rest) < kIPv4PartLimit;
}

bool IsReceivedSeparator(char c)
{
    return HasClass(c, kReceivedSeparator);
}

bool IsReceivedStopWord(std::string_view word)
{
    for (std::string_view stop : kReceivedStopWords)
        if (word == stop)
            return true;
    return false;
}

} // namespace

bool IsAddressChar(char c, bool strict)
{
    return strict ? IsStrict(c) : IsWide(c);
}

void ExtractAddresses(std::string_view text, std::vector<std::string>& list)
{
    // The scan is the same in any case; only the addresses found are lower-cased.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == kQuote) {
            // A quoted local part stays whole.
            const std::size_t end = QuotedStringEnd(text, pos);
            const bool localPart = end != std::string_view::npos && end - pos > 2 && end < text.size() &&
                                   (text[end] == '@' || IsWide(text[end]) || IsHighByte(text[end]));
            if (!localPart) {
                // Other quoted text (a display name) yields nothing: the run
                // ends at the next quote or backslash, and an unclosed run
                // hides the rest.
                const std::size_t stop = text.find_first_of(std::string_view("\"\\"), pos + 1);
                if (stop == std::string_view::npos)
                    return;
                pos = stop + 1;
                continue;
            }
        } else if (!IsStrict(c) && !IsHighByte(c)) {
            ++pos;
            continue;
        }
        const std::size_t end = CandidateEnd(text, pos);
        std::string_view candidate = text.substr(pos, end - pos);
        pos = end;
        while (!candidate.empty() && !IsStrict(candidate.back()))
            candidate.remove_suffix(1);
        if (!candidate.empty() && AddressIsValid(candidate))
            list.push_back(ToLowerAscii(candidate));
    }
}

namespace {

bool IsPrintableAscii(char c)
{
    return c >= ' ' && c <= '~';
}

// A quoted string of printable ASCII, whole.
bool IsEnvelopeQuotedString(std::string_view text)
{
    if (text.size() < 2 || text.front() != kQuote || text.back() != kQuote)
        return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (!IsPrintableAscii(text[i]) || text[i] == kQuote)
            return false;
        if (text[i] == '\\' && (++i + 1 >= text.size() || !IsPrintableAscii(text[i])))
            return false;
    }
    return true;
}

// Non-empty parts between dots, each byte passing `allowed`.
template <typename Allowed> bool IsDotSeparated(std::string_view text, Allowed allowed)
{
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    for (const char c : text)
        if (c != '.' && !allowed(c))
            return false;
    return true;
}

} // namespace

bool IsEnvelopeAddress(std::string_view address)
{
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos)
        return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    const bool localValid = IsEnvelopeQuotedString(local) ||
                            IsDotSeparated(local, [](char c) { return (IsWide(c) && c != '@') || IsHighByte(c); });
    return localValid && domain.find('.') != std::string_view::npos &&
           IsDotSeparated(domain, [](char c) { return IsAsciiAlnum(c) || c == '-' || c == '_'; });
}

void JoinAddresses(std::string_view text, std::string& output)
{
    output = GetAddressList(text);
}

std::string GetAddressList(std::string_view text)
{
    std::vector<std::string> addresses;
    ExtractAddresses(text, addresses);
    std::string joined;
    for (const std::string& address : addresses) {
        joined += address;
        joined += ' ';
    }
    return joined;
}

bool IsDigitOrDot(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

void ExtractIPv4Addresses(std::string_view text, std::vector<std::string>& list)
{
    if (!HoldsIPv4Dots(text))
        return;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && !IsDigitOrDot(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && IsDigitOrDot(text[end]))
            ++end;
        const std::string_view candidate = text.substr(pos, end - pos);
        pos = end;
        if (!candidate.empty() && IPv4IsValid(candidate))
            list.emplace_back(candidate);
    }
}

std::string ReverseIPv4(std::string_view address)
{
    std::array<std::string_view, 4> parts;
    std::string_view rest = address;
    for (std::size_t part = 0; part < kIPv4Dots; ++part) {
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos || dot == 0)
            return {};
        parts[part] = rest.substr(0, dot);
        rest.remove_prefix(dot + 1);
    }
    parts[3] = rest;
    std::string reversed(parts[3]);
    for (std::size_t part = kIPv4Dots; part-- > 0;) {
        reversed += '.';
        reversed += parts[part];
    }
    return reversed;
}

std::string GetFirstAddressDomain(std::string_view text)
{
    const std::string lowered = ToLowerAscii(text);
    std::string domain;
    ForEachCandidate(
        lowered, [](char c) { return !IsWide(c); }, false,
        [&](std::string_view candidate) {
            const std::string_view found = ValidDomain(candidate, candidate.find('@'));
            if (found.empty())
                return true;
            domain = found;
            return false;
        });
    return domain;
}

std::string GetReceivedForAddresses(std::string_view text)
{
    std::string result;
    bool collecting = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsReceivedSeparator(text[pos]))
            ++pos;
        if (pos == text.size())
            break;
        std::size_t end = pos;
        while (end < text.size() && !IsReceivedSeparator(text[end]))
            ++end;
        const std::string_view word = text.substr(pos, end - pos);
        pos = end;
        if (word == kReceivedForWord)
            collecting = true;
        else if (IsReceivedStopWord(word))
            collecting = false;
        if (collecting) {
            result += GetAddressList(word);
            result += "  ";
        }
    }
    return result;
}
