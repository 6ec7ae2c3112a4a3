/*
 * Checks that only mode 2 enables the update choice, including the out-of-range modes -1 and 3.
 */
#include "configui/antivirus/AntivirusPageRules.h"

#include <gtest/gtest.h>

TEST(AntivirusPageRulesTest, UpdateChoiceOnlyWithTheIntegratedEngine)
{
    const std::pair<int, bool> cases[] = {{-1, false}, {0, false}, {1, false}, {2, true}, {3, false}};
    for (const auto& [mode, enabled] : cases)
        EXPECT_EQ(AntivirusUpdateChoiceEnabled(mode), enabled) << mode;
}
