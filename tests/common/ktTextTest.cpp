/*
 * Checks the ASCII-only text helpers: case folding and case-insensitive comparison and search
 * leave bytes above 0x7F as they are, and the trims remove blanks, tabs, CR, LF, VT and FF from
 * one or both ends.
 */
#include "common/ktText.h"

#include <gtest/gtest.h>

TEST(Text, FoldsAsciiOnly)
{
    EXPECT_EQ(ToLowerAscii("AbC-\xC3\x84"), "abc-\xC3\x84");
    EXPECT_EQ(ToUpperAscii("received-for"), "RECEIVED-FOR");
    EXPECT_TRUE(EqualsNoCase("Software", "SOFTWARE"));
    EXPECT_FALSE(EqualsNoCase("Soft", "Software"));
}

TEST(Text, FindNoCase)
{
    EXPECT_EQ(FindNoCase("Hello World", "WORLD"), 6u);
    EXPECT_EQ(FindNoCase("Hello", "x"), std::string_view::npos);
    EXPECT_EQ(FindNoCase("abcabc", "ABC", 1), 3u);
    // An empty needle is found at the start offset, while a start past the end finds nothing.
    EXPECT_EQ(FindNoCase("abc", "", 2), 2u);
    EXPECT_EQ(FindNoCase("abc", "a", 9), std::string_view::npos);
}

TEST(Text, TrimWhiteSpace)
{
    EXPECT_EQ(TrimWhiteSpace(" \t a b \r\n"), "a b");
    EXPECT_EQ(TrimWhiteSpace(" \t "), "");
    EXPECT_EQ(TrimWhiteSpace(""), "");
    EXPECT_EQ(TrimLeadingWhiteSpace(" \t a b \r\n"), "a b \r\n");
    EXPECT_EQ(TrimTrailingWhiteSpace(" \t a b \v\f"), " \t a b");
    EXPECT_EQ(TrimLeadingWhiteSpace("\r\n"), "");
    EXPECT_EQ(TrimTrailingWhiteSpace("\r\n"), "");
}
