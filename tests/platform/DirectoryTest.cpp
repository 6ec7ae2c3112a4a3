/*
 * Table-driven check that EscapeFilterValue rewrites only the asterisk, both parentheses,
 * backslash and NUL as a backslash plus two lowercase hex digits, and leaves every other byte as
 * it is, including non-ASCII bytes and other operator characters.
 */
#include "platform/directory/Directory.h"

#include <gtest/gtest.h>

TEST(EscapeFilterValue, EscapesOnlyTheFilterCharacters)
{
    struct Case {
        std::string value;
        std::string escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"anna@example.test", "anna@example.test"},
        {"*", "\\2a"},
        {"a)(cn=*", "a\\29\\28cn=\\2a"},
        {"back\\slash", "back\\5cslash"},
        {std::string("nul\0x", 5), "nul\\00x"},
        {"\xc3\xa4rger=&|!~<>", "\xc3\xa4rger=&|!~<>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::EscapeFilterValue(c.value), c.escaped) << c.value;
}
