/*
 * Checks MergeSettings, which takes the snapshot loaded when the edit began, the store's present
 * snapshot and the snapshot being saved. It returns the values to write and the names whose store
 * changes the save overwrote. A value counts as changed when its type or its data differs.
 */
#include "config/SettingsSnapshot.h"

#include <gtest/gtest.h>

namespace {

// One value name, "v", in each of the three snapshots; nullptr: absent.
SettingsSnapshot Holding(const char* data)
{
    // An empty snapshot stands for a value that is absent.
    if (data == nullptr)
        return {};
    // Every value carries the same type number, so only the data differs between snapshots.
    return {{"v", {4, data}}};
}

TEST(SettingsMergeTest, AValueIsWrittenOnlyWhenTheEditChangedItOrTheStoreLacksIt)
{
    const struct {
        const char* what;
        const char* loaded;
        const char* stored;
        const char* saved;
        const char* written; // nullptr: the stored value stays
        bool overwritten;
    } cases[] = {
        {"nobody changed it", "a", "a", "a", nullptr, false},
        {"only the edit changed it", "a", "a", "b", "b", false},
        {"only the store changed it", "a", "c", "a", nullptr, false},
        {"both, to the same value", "a", "b", "b", nullptr, false},
        {"both, differently: the edit wins", "a", "c", "b", "b", true},
        {"the store lacks it", "a", nullptr, "a", "a", false},
        {"the edit added it, the store lacks it", nullptr, nullptr, "b", "b", false},
        {"both added it, differently", nullptr, "c", "b", "b", true},
        {"the save does not hold it", "a", "c", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order is loaded, stored, saved.
        const SettingsMerge merge = MergeSettings(Holding(c.loaded), Holding(c.stored), Holding(c.saved));
        EXPECT_EQ(merge.write, Holding(c.written));
        // A name is listed only when the store and the edit both changed it, to different values,
        // and the edit's value is written.
        EXPECT_EQ(merge.overwritten, c.overwritten ? std::vector<std::string>{"v"} : std::vector<std::string>{});
    }
}

TEST(SettingsMergeTest, TheTypeOfAValueIsPartOfIt)
{
    const SettingsSnapshot text = {{"v", {1, "1"}}};
    const SettingsSnapshot number = {{"v", {4, "1"}}};
    // The data "1" is equal, but the type differs from the loaded value. The save therefore counts
    // as a change and is written.
    EXPECT_EQ(MergeSettings(text, text, number).write, number);
}

} // namespace
