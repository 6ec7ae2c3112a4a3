#include "config/SettingsTable.h"

#include "common/ktText.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

// Each setting has one row: a second row for a member or a value name (the
// store compares names without regard to case) would load or save it twice.
TEST(SettingsTableTest, EveryMemberAndEveryValueHasOneRow)
{
    std::set<std::pair<std::string, std::string>> values;
    for (std::size_t i = 0; i < std::size(kSettingsTable); ++i) {
        const SettingRow& row = kSettingsTable[i];
        EXPECT_TRUE(values.emplace(ToLowerAscii(row.section), ToLowerAscii(row.name)).second)
            << row.section << "\\" << row.name;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(kSettingsTable[j].member == row.member) << row.name << " and " << kSettingsTable[j].name;
    }
}

// A default outside the sheet's bounds or choices would make an untouched
// page refuse to be left (or the load name it); a text default on a number row would be dropped unseen.
TEST(SettingsTableTest, DefaultsFitTheirKindAndBounds)
{
    for (const SettingRow& row : kSettingsTable) {
        if (row.limits.bounds || !row.limits.choices.empty()) {
            EXPECT_EQ(row.Kind(), SettingKind::Number) << row.name;
            EXPECT_TRUE(row.limits.Allows(static_cast<int>(row.fallback.number))) << row.name;
        }
        if (row.Kind() != SettingKind::Text) {
            EXPECT_TRUE(row.fallback.text.empty()) << row.name;
            EXPECT_TRUE(row.fallback.rule == SettingDefault::Rule::Fixed ||
                        row.fallback.rule == SettingDefault::Rule::AlsoForEmpty)
                << row.name;
        }
        if (row.Kind() == SettingKind::Flag) {
            EXPECT_TRUE(row.fallback.number == 0 || row.fallback.number == 1) << row.name;
        }
    }
}

// The source-address settings have one reading, the same for delivery,
// retrieval and the service's own sockets: the choices in any case.
TEST(SourceChoiceTest, ChoicesInAnyCaseAndAddresses)
{
    const std::pair<const char*, SourceChoice> cases[] = {
        {"", SourceChoice::Any},
        {"Default", SourceChoice::Any},
        {"DEFAULT", SourceChoice::Any},
        {"Automatic", SourceChoice::Automatic},
        {"automatic", SourceChoice::Automatic},
        {"127.0.0.2", SourceChoice::Address},
    };
    for (const auto& [setting, choice] : cases)
        EXPECT_EQ(ReadSourceChoice(setting), choice) << setting;
}

} // namespace
