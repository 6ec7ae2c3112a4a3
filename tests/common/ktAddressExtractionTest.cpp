#include "common/ktAddressExtraction.h"

#include <gtest/gtest.h>

namespace {

using List = std::vector<std::string>;

struct Case {
    std::string text;
    List found;
};

List Extracted(const std::string& text)
{
    List list;
    ExtractAddresses(text, list);
    return list;
}

} // namespace

TEST(IsAddressChar, ClassesEveryByte)
{
    const std::string strictOnes = "+-.@^_`{}";
    const std::string innerOnes = "!#$%&'*/=~";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        const bool strict = alnum || (b != 0 && strictOnes.find(c) != std::string::npos);
        const bool wide = strict || (b != 0 && innerOnes.find(c) != std::string::npos);
        EXPECT_EQ(IsAddressChar(c, true), strict) << b;
        EXPECT_EQ(IsAddressChar(c, false), wide) << b;
    }
}

TEST(ExtractAddresses, FindsValidAddressesLowerCasedInOrder)
{
    const Case cases[] = {
        {"", {}},
        {"<>", {}},
        {"@", {}},
        {"a@", {}},
        {"@b.c", {}},
        {"a@b", {}},
        {"Name <A@B.C>", {"a@b.c"}},
        {"a@b.c, D@E.F", {"a@b.c", "d@e.f"}},
        {"a@b.c a@b.c", {"a@b.c", "a@b.c"}},
        {"a@b.c (d@e.f)", {"a@b.c", "d@e.f"}},
        {"mailto:a@b.c", {"a@b.c"}},
        {"'a@b.c'", {"a@b.c"}},
        {"!a@b.c", {"a@b.c"}},
        {"a!b@c.d", {"a!b@c.d"}},
        {"[a@b.c]", {"a@b.c"}},
        {"\xC4"
         "a@b.c\xE4",
         {"\xC4"
          "a@b.c"}},                  // high bytes belong to the local part and end a domain
        {"\xC4X@B.C", {"\xC4x@b.c"}}, // and are never folded
        {"a@b@c.d", {}},
        {"a@@b.c", {}},
        {"a@b.c.", {}},
        {"a.@b.c", {}},
        {".a@b.c", {}},
        {"a..b@c..d", {"a..b@c..d"}},
        {"a@-b.c", {}},
        {"a@b.c-", {}},
        {"a@_b.c", {}},
        {"a@b.c_", {}},
        {"a@b_c.d", {"a@b_c.d"}},
        {"a@1.2", {"a@1.2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extracted(c.text), c.found) << c.text;
}

TEST(ExtractAddresses, SkipsQuotedText)
{
    const Case cases[] = {
        {"\"x@y.z\"<a@b.c>", {"a@b.c"}},  {"\"Last, First\" <A@B.C>", {"a@b.c"}},
        {"a@b.c \"d@e.f", {"a@b.c"}},     // an unpaired quote hides the rest
        {"\"q\\\"r\"<a@b.c>", {"a@b.c"}}, // the backslash ends the run; the escaped quote opens another
        {"\"q\\\\\"<a@b.c>", {}},         // the closing quote opens a run to the end
        {"\"x@y.z\\ a@b.c", {"a@b.c"}},   // a backslash ends an unpaired run
        {"\"\"a@b.c", {"a@b.c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extracted(c.text), c.found) << c.text;
}

// A piece of an address may be another, real recipient: local parts with
// 8-bit bytes or quoted strings are taken whole.
TEST(ExtractAddresses, EightBitAndQuotedLocalPartsStayWhole)
{
    const Case cases[] = {
        {"To: j\xC3\xBCrgen@firma.de", {"j\xC3\xBCrgen@firma.de"}},
        {"J\xC3\x9CRGEN@Firma.de", {"j\xC3\x9Crgen@firma.de"}},
        {"\xC3\xBC"
         "lrich@firma.de",
         {"\xC3\xBC"
          "lrich@firma.de"}},
        {"x@y.de\xC2\xBB", {"x@y.de"}}, // a high byte ends the domain
        {"a@b\xC3\xBC"
         "cher.de",
         {}}, // and the domain left is no domain
        {"John Smith <john\"x\"@b.example>", {"john\"x\"@b.example"}},
        {"\"a b\"@x.example, c@d.example", {"\"a b\"@x.example", "c@d.example"}},
        {"\"A B\"@X.Example", {"\"a b\"@x.example"}},
        {"a\"b c\"d@e.f", {"a\"b c\"d@e.f"}},
        {"\"x@y.z\"@b.c", {"\"x@y.z\"@b.c"}}, // the "@" in quotes is part of the local part
        {"\"x@y.z\" @b.c", {}},               // a quoted display name is no local part
        {"Name\"x@y.z\"<a@b.c>", {"a@b.c"}},
        {"\"q\\\"r\"@a.b", {"\"q\\\"r\"@a.b"}}, // an escaped quote inside a local part
        {"\"q\\\"r\" <a@b.c>", {"a@b.c"}},      // a backslash still ends a quoted display name
    };
    for (const Case& c : cases)
        EXPECT_EQ(Extracted(c.text), c.found) << c.text;
}

TEST(IsEnvelopeAddress, TakesWhatAServerTakesInMailFrom)
{
    const struct {
        std::string address;
        bool valid;
    } cases[] = {
        {"a.b+c@x.example", true},
        {"\"@\"@e.o", true}, // one quoted string: any printable character
        {"\"a b\"@x.example", true},
        {"\"q\\\"r\"@a.b", true},
        {"j\xC3\xBCrgen@firma.de", true},
        {"a\"b c\"d@e.f", false}, // quoted runs inside atoms
        {"\"a\tb\"@x.example", false},
        {"\"a\"\"b\"@x.example", false},
        {"a..b@x.example", false},
        {"a@x!y.example", false},
        {"a@x..example", false},
        {"a@example", false},
        {"@x.example", false},
        {"a b@x.example", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsEnvelopeAddress(c.address), c.valid) << c.address;
}

TEST(ExtractAddresses, AppendsToTheCallersList)
{
    List list = {"kept@x.y", "a@b.c"};
    ExtractAddresses("A@B.C, nothing here", list);
    ExtractAddresses("", list);
    EXPECT_EQ(list, (List{"kept@x.y", "a@b.c", "a@b.c"}));
}

TEST(JoinAddresses, AssignsBlankSeparatedAddresses)
{
    std::string out = "old text";
    JoinAddresses("A@B.C; d@e.f", out);
    EXPECT_EQ(out, "a@b.c d@e.f ");
    JoinAddresses("no address", out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(GetAddressList("<X@Y.Z>"), "x@y.z ");
}

TEST(GetFirstAddressDomain, ChecksOnlyTheDomain)
{
    struct DomainCase {
        std::string text;
        std::string domain;
    };
    const DomainCase cases[] = {
        {"Name <A@B.C>", "b.c"},  {"\"x@y.z\"<a@b.c>", "y.z"}, // quotes are not skipped
        {"a@b.c., d@e.f", "e.f"}, {"'a@b.c'", "b.c'"},         // nothing is trimmed
        {".a@B.C", "b.c"},                                     // the local part is not checked
        {"!a@b.c", "b.c"},        {"a@b@c.d x@-y.z", ""},      {"no address", ""}, {"", ""},
    };
    for (const DomainCase& c : cases)
        EXPECT_EQ(GetFirstAddressDomain(c.text), c.domain) << c.text;
}

TEST(ExtractIPv4Addresses, KeepsValidDottedQuadsAsWritten)
{
    const Case cases[] = {
        {"from [10.1.2.3] by 192.168.0.1", {"10.1.2.3", "192.168.0.1"}},
        {"a1.2.3.4b", {"1.2.3.4"}},
        {"1.2.3.4:25", {"1.2.3.4"}},
        {"001.002.003.004", {"001.002.003.004"}},
        {"0.0.0.0 255.255.255.255", {"0.0.0.0", "255.255.255.255"}},
        {"1.2.3.256", {}},
        {"300.1.1.1", {}},
        {"1.2.3", {}},
        {"1.2.3.4.5", {}},
        {"1.2.3.4.", {}},
        {".1.2.3.4", {}},
        {"1..2.3.4", {}},
        {"1.2.3..4", {}},
        {"4294967297.1.1.1", {}}, // beyond 32 bits
        {"1.1.1.99999999999999999999", {}},
        {"0000000000001.2.3.4", {"0000000000001.2.3.4"}},
        {"1.2.3.4 1.2.3.4", {"1.2.3.4", "1.2.3.4"}},
        {"", {}},
        {"...", {}},
    };
    for (const Case& c : cases) {
        List list = {"kept"};
        ExtractIPv4Addresses(c.text, list);
        List expected = {"kept"};
        expected.insert(expected.end(), c.found.begin(), c.found.end());
        EXPECT_EQ(list, expected) << c.text;
    }
}

TEST(ReverseIPv4, ReversesFourParts)
{
    struct ReverseCase {
        std::string address;
        std::string reversed;
    };
    const ReverseCase cases[] = {
        {"1.2.3.4", "4.3.2.1"},
        {"192.168.0.10", "10.0.168.192"},
        {"10.0.0", ""},
        {".1.2.3", ""},
        {"1..2.3", ""},
        {"1", ""},
        {"", ""},
        {"1.2.3.4.5", "4.5.3.2.1"}, // the rest after the third dot stands as it is
    };
    for (const ReverseCase& c : cases)
        EXPECT_EQ(ReverseIPv4(c.address), c.reversed) << c.address;
}

TEST(GetReceivedForAddresses, CollectsAfterForUntilAStopWord)
{
    struct ReceivedCase {
        std::string header;
        std::string result;
    };
    const ReceivedCase cases[] = {
        {"from x by y id z for <a@b.c>; Mon, 1 Jan 2024", "  a@b.c   " + std::string(8, ' ')},
        {"from x (envelope-from <q@r.s>) by y for <a@b.c>", "  a@b.c   "},
        {"by y for <a@b.c> (envelope-from <q@r.s>)", "  a@b.c   "},
        {"by y for <A@B.C>(sender <q@r.s>) for <d@e.f>", "  a@b.c     d@e.f   "},
        {"by y\tfor\t[<a@b.c>]:", "  a@b.c   "},
        {"by y for \"Name\" <a@b.c>", "    a@b.c   "}, // the quoted word yields nothing
        {"by y FOR <a@b.c>", ""},
        {"for<a@b.c>", ""},
        {"from a@b.c by y", ""},
        {"", ""},
    };
    for (const ReceivedCase& c : cases)
        EXPECT_EQ(GetReceivedForAddresses(c.header), c.result) << c.header;
}
