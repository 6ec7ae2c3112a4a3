// The bounds a whole set of settings is checked against before an uploaded
// configuration is taken: the numbers of the settings table, the list limits.

#include "config/SettingsCheck.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(SettingsCheckTest, EveryBoundOfTheTableAndEveryListLimitIsChecked)
{
    EXPECT_EQ(SettingsOutOfBounds(Zelmor_Configuration()), std::nullopt);
    struct Case {
        const char* what;
        std::function<void(Zelmor_Configuration&)> change;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"timeout at its bounds", [](auto& c) { c.Timeout = 60; }, std::nullopt},
        {"timeout above", [](auto& c) { c.Timeout = 70000; }, "SMTP\\Timeout is 70000; allowed are 60 to 5000."},
        {"port above", [](auto& c) { c.Port = 70000; }, "SMTP\\Port is 70000; allowed are 1 to 65535."},
        {"relay port below", [](auto& c) { c.Out_SMTP_Port = -25; },
         "Send\\Out_SMTP_Port is -25; allowed are 1 to 65535."},
        {"interval below", [](auto& c) { c.Schedule_Waittime = -25; },
         "Schedule\\Schedule_Waittime is -25; allowed are 0 to 10000."},
        {"log size below", [](auto& c) { c.Max_Logfile_Length = 1; },
         "General\\Max_Logfile_Length is 1; allowed are 100 to 100000."},
        {"too many domains", [](auto& c) { c.Domains.assign(1001, "example.com"); },
         "1001 local domains; at most 1000 are kept."},
        {"too many words", [](auto& c) { c.Whitelist.Subject.assign(10001, "x"); },
         "10001 entries in a word list; at most 10000 are kept."},
    };
    for (const Case& c : cases) {
        Zelmor_Configuration settings;
        c.change(settings);
        EXPECT_EQ(SettingsOutOfBounds(settings), c.refusal) << c.what;
    }
}

} // namespace
