/*
 * Tests Regex::Compile and ReplaceAll: every match is replaced by literal text, case folding is
 * optional, and compile errors and runaway matching are reported as errors rather than results.
 */
#include "platform/regex/Regex.h"

#include <gtest/gtest.h>

TEST(Regex, ReplacesEveryMatch)
{
    struct Case {
        std::string pattern;
        bool caseless;
        std::string subject;
        std::string replacement;
        std::string result;
    };
    // "x*" matches empty text at each of the four positions of "abc", giving "-a-b-c-"; the case
    // with a NUL and a high byte shows that the subject is handled by length, not as a C string.
    const Case cases[] = {
        {"ab", true, "xABxab", "", "xx"},
        {"ab", false, "xABxab", "", "xABx"},
        {"\\d+", false, "a1b22c", "$", "a$b$c"}, // the replacement is literal
        {"^", false, "abc", ">", ">abc"},
        {"x*", false, "abc", "-", "-a-b-c-"},
        {"a", false, std::string("\0a\xFF", 3), "", std::string("\0\xFF", 2)},
        {"long", false, "long long", std::string(300, 'z'), std::string(300, 'z') + " " + std::string(300, 'z')},
    };
    for (const Case& c : cases) {
        std::string error;
        auto regex = platform::Regex::Compile(c.pattern, {.caseless = c.caseless}, error);
        ASSERT_TRUE(regex) << error;
        const auto result = regex->ReplaceAll(c.subject, c.replacement);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.text, c.result) << c.pattern;
    }
}

TEST(Regex, ReportsCompileErrorsAndTheMatchLimit)
{
    std::string error;
    EXPECT_FALSE(platform::Regex::Compile("(a", {}, error));
    EXPECT_NE(error.find("offset 2"), std::string::npos) << error;

    // Nested repeats over 40 "a" and a closing "!" make the match backtrack until the engine's
    // limit stops it.
    auto runaway = platform::Regex::Compile("(a+)+$", {}, error);
    ASSERT_TRUE(runaway);
    const auto result = runaway->ReplaceAll(std::string(40, 'a') + "!", "");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("limit"), std::string::npos) << result.error;
}
