/*
 * Checks the printf-style formatter, the resource text lookup and the character replacers by
 * comparing each result with a literal. It covers the null format, the output cap, unknown ids,
 * and the swap of the decimal separator under a locale.
 */
#include "common/ktFormat.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(FormatString, FormatsValuesAndHandlesNull)
{
    EXPECT_EQ(FormatString("%s=%.3d", "n", 7), "n=007");
    // A null format gives an empty string.
    EXPECT_EQ(FormatString(nullptr), "");
}

TEST(FormatString, CutsAfter1023Bytes)
{
    const std::string longText(1500, 'x');
    const std::string result = FormatString("%s", longText.c_str());
    // Only the first 1023 of the 1500 bytes are kept.
    EXPECT_EQ(result, longText.substr(0, 1023));
}

TEST(FormatResourceString, ReplacesPlaceholderInFormatOnly)
{
    // "$EX" inside the argument is not expanded; placeholders are replaced only in the resource's
    // own format text.
    EXPECT_EQ(FormatResourceString(TextId::MailServerNoAnswer, "$EX-host"), "Exchange did not answer. [$EX-host]");
}

TEST(FormatResourceString, UnknownIdGivesEmptyText)
{
    EXPECT_EQ(FormatResourceString(static_cast<TextId>(999999)), "");
}

TEST(FormatResourceString, SocketTexts)
{
    EXPECT_EQ(FormatResourceString(TextId::ConnectionClosed), "Connection was unexpectedly closed!");
    EXPECT_EQ(FormatResourceString(TextId::TimeoutMessage), "Timeout while waiting for message from host.");
}

TEST(ReplaceChar, ReplacesEveryOccurrence)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {{"a..b.", "a,,b,"}, {"", ""}, {"abc", "abc"}};
    for (auto& c : cases) {
        ReplaceChar(c.in, '.', ',');
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(UseLocaleDecimalSeparator, FollowsLocale)
{
    std::string text = "1.5.2";
    UseLocaleDecimalSeparator(text); // "C" locale: a point stays a point
    EXPECT_EQ(text, "1.5.2");
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "German locale not installed";
    UseLocaleDecimalSeparator(text);
    // The locale goes back to "C" before the check, so a failing check cannot leave later tests
    // under the German locale.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "1,5,2");
}

TEST(AssignFormatted, CopiesTextWithoutInterpretingValues)
{
    std::string dest = "old";
    // A "%" with nothing after it would start a conversion if the text were used as a format; here
    // it is copied unchanged.
    AssignFormatted(dest, "100%");
    EXPECT_EQ(dest, "100%");
}
