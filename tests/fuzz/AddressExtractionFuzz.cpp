// Address extraction from header values: every address found has the promised
// form and is a lower-cased piece of the text; the list never holds more bytes than
// the text, and the joined and reversed forms agree with the lists.

#include "common/ktAddressExtraction.h"
#include "common/ktText.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <charconv>

namespace {

std::size_t TotalSize(const std::vector<std::string>& list)
{
    std::size_t total = 0;
    for (const std::string& item : list)
        total += item.size();
    return total;
}

void CheckAddress(const std::string& address, const std::string& lowerText)
{
    // Every address is a whole, lower-cased piece of the text.
    FUZZ_CHECK(lowerText.find(address) != std::string::npos);
    // The local part: address characters, high bytes and closed quoted strings.
    std::size_t at = 0;
    for (; at < address.size() && address[at] != '@'; ++at) {
        const char c = address[at];
        if (c != '"') {
            FUZZ_CHECK(IsAddressChar(c, false) || static_cast<unsigned char>(c) >= 0x80);
            continue;
        }
        for (++at; at < address.size() && address[at] != '"'; ++at)
            if (address[at] == '\\')
                ++at;
        FUZZ_CHECK(at < address.size());
    }
    FUZZ_CHECK(at != 0 && at + 1 < address.size());
    const std::string_view local = std::string_view(address).substr(0, at);
    const std::string_view domain = std::string_view(address).substr(at + 1);
    FUZZ_CHECK(domain.find('@') == std::string_view::npos);
    FUZZ_CHECK(domain.find('.') != std::string_view::npos);
    FUZZ_CHECK(!local.starts_with('.') && !local.ends_with('.'));
    for (const char end : {domain.front(), domain.back()})
        FUZZ_CHECK(end != '.' && end != '-' && end != '_');
    for (const char c : domain)
        FUZZ_CHECK(IsAddressChar(c, false));
}

void CheckIPv4(const std::string& address, std::string_view text)
{
    FUZZ_CHECK(text.find(address) != std::string_view::npos);
    FUZZ_CHECK(std::count(address.begin(), address.end(), '.') == 3);
    std::string_view rest = address;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = std::min(rest.find('.'), rest.size());
        const std::string_view digits = rest.substr(0, dot);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        FUZZ_CHECK(!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && value < 256);
        rest.remove_prefix(std::min(dot + 1, rest.size()));
    }
    FUZZ_CHECK(ReverseIPv4(ReverseIPv4(address)) == address);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string lower = ToLowerAscii(text);

    std::vector<std::string> addresses{"kept"};
    ExtractAddresses(text, addresses);
    FUZZ_CHECK(addresses.front() == "kept");
    addresses.erase(addresses.begin());
    FUZZ_CHECK(TotalSize(addresses) <= text.size());
    std::string joined;
    for (const std::string& address : addresses) {
        CheckAddress(address, lower);
        joined += address + " ";
    }
    FUZZ_CHECK(GetAddressList(text) == joined);

    std::vector<std::string> numbers;
    ExtractIPv4Addresses(text, numbers);
    FUZZ_CHECK(TotalSize(numbers) <= text.size());
    for (const std::string& address : numbers)
        CheckIPv4(address, text);

    const std::string domain = GetFirstAddressDomain(text);
    FUZZ_CHECK(lower.find(domain) != std::string::npos);

    // Every word of the collected text is an address found in the text.
    const std::string received = GetReceivedForAddresses(text);
    std::string_view rest = received;
    while (!rest.empty()) {
        const std::size_t blank = std::min(rest.find(' '), rest.size());
        if (blank > 0)
            CheckAddress(std::string(rest.substr(0, blank)), lower);
        rest.remove_prefix(std::min(blank + 1, rest.size()));
    }
    return 0;
}
