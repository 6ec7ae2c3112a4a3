// The bounds a whole set of settings is checked against before an uploaded
// configuration is taken: the numbers of the settings table and of the
// accounts, the shape of a text, the list limits, the length of the whole
// configuration.

#include "config/SettingsCheck.h"
#include "config/class_with_saveload_config.h"
#include "tests/support/LargestConfiguration.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(SettingsCheckTest, EveryBoundOfTheTableAndEveryListLimitIsChecked)
{
    // Shared by every archive-folder case that is refused.
    const std::string kNotAFolder =
        "Archive\\ArchiveFolder must be empty or an absolute folder, without \"..\" and without control characters.";
    const std::string kNoSourceAddress =
        "Advanced\\Internal_source_IP must be \"Default\", \"Automatic\" or an address of this machine (127.0.0.1).";
    // Default settings must pass, since every case below starts from them.
    EXPECT_EQ(SettingsOutOfBounds(Zelmor_Configuration()), std::nullopt);
    struct Case {
        const char* what;
        std::function<void(Zelmor_Configuration&)> change;
        // nullopt means the settings pass. Otherwise the whole refusal text must match.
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
        {"relay listener port above", [](auto& c) { c.In_SMTP_Port = 65536; },
         "Send\\In_SMTP_Port is 65536; allowed are 1 to 65535."},
        {"proxy port zero", [](auto& c) { c.HTTPProxyPort = 0; },
         "Connection\\HTTPProxyPort is 0; allowed are 1 to 65535."},
        {"archive layout outside its choices", [](auto& c) { c.ArchiveMode = 9; },
         "Archive\\ArchiveMode is 9; allowed are 0 (off), 1 (one folder), 2 (a folder per day), 3 (a folder per "
         "month), 4 (a folder per account)."},
        {"spam action outside its choices", [](auto& c) { c.Antispam_Mode = 7; },
         "Spam\\Antispam_Mode is 7; allowed are 0 (to the spam operator only), 1 (subject tagged, to the "
         "recipients), 2 (deleted)."},
        {"last choices",
         [](auto& c) {
             // The highest choices of both settings, which must pass.
             c.ArchiveMode = 4;
             c.Antispam_Mode = 2;
         },
         std::nullopt},
        {"account port and time-out at their bounds",
         [](auto& c) {
             // Account bounds differ from the service's: port 1 to 65535 and time-out 10 to 3600.
             c.Accounts.resize(2);
             c.Accounts[0].Port = 65535;
             c.Accounts[0].Timeout = 10;
             c.Accounts[1].Port = 1;
             c.Accounts[1].Timeout = 3600;
         },
         std::nullopt},
        {"second account's port above",
         [](auto& c) {
             c.Accounts.resize(2);
             // Accounts are numbered from one in the message, so index 1 is reported as "Account
             // 2".
             c.Accounts[1].Port = 70000;
         },
         "Account 2: Port is 70000; allowed are 1 to 65535."},
        {"account time-out below",
         [](auto& c) {
             c.Accounts.resize(1);
             c.Accounts[0].Timeout = 0;
         },
         "Account 1: Timeout is 0; allowed are 10 to 3600."},
        {"absolute archive folder", [](auto& c) { c.ArchiveFolder = "/srv/mail archive/2024..old/"; }, std::nullopt},
        {"no archive folder", [](auto& c) { c.ArchiveFolder = ""; }, std::nullopt},
        {"archive folder climbing out", [](auto& c) { c.ArchiveFolder = "../../etc"; }, kNotAFolder},
        {"archive folder climbing out of an absolute one", [](auto& c) { c.ArchiveFolder = "/srv/zelmor/../../etc"; },
         kNotAFolder},
        {"archive folder ending in ..", [](auto& c) { c.ArchiveFolder = "/srv/.."; }, kNotAFolder},
        {"relative archive folder", [](auto& c) { c.ArchiveFolder = "Archive"; }, kNotAFolder},
        {"archive folder with a line feed", [](auto& c) { c.ArchiveFolder = "/srv/a\nb"; }, kNotAFolder},
        {"archive folder with a tab", [](auto& c) { c.ArchiveFolder = "/srv/a\tb"; }, kNotAFolder},
        {"archive folder with DEL", [](auto& c) { c.ArchiveFolder = "/srv/a\x7f"; }, kNotAFolder},
        {"update server with its port", [](auto& c) { c.AV_Update_Server = "update.firma.example:8080"; },
         std::nullopt},
        {"update server with a path", [](auto& c) { c.AV_Update_Server = "update.firma.example/x"; },
         "Antivirus\\AV_Update_Server must be empty, a host name, or a host name, \":\" and a port from 1 to 65535."},
        {"relative signature folder", [](auto& c) { c.AV_Database_Folder = "clamav"; },
         "Antivirus\\AV_Database_Folder must be empty or an absolute folder, without \"..\" and without control "
         "characters."},
        {"source addresses as the two choices in any case",
         [](auto& c) {
             // The two choices pass in any letter case.
             c.External_source_IP = "automatic";
             c.Internal_source_IP = "DEFAULT";
         },
         std::nullopt},
        {"source address on loopback", [](auto& c) { c.Internal_source_IP = "127.0.0.2"; }, std::nullopt},
        {"source address of this machine",
         [](auto& c) {
             c.LocalAddresses = {"Default", "Automatic", "10.99.99.9"};
             c.External_source_IP = "10.99.99.9";
         },
         std::nullopt},
        {"source address mistyped",
         [](auto& c) {
             c.LocalAddresses = {"Default", "Automatic", "10.99.99.9"};
             c.External_source_IP = "10.99.99.99";
         },
         "Advanced\\External_source_IP must be \"Default\", \"Automatic\" or an address of this machine (127.0.0.1, "
         "10.99.99.9)."},
        {"source address as a host name", [](auto& c) { c.Internal_source_IP = "localhost"; }, kNoSourceAddress},
        {"source address short form", [](auto& c) { c.Internal_source_IP = "127.1"; }, kNoSourceAddress},
        {"source address with a line after it", [](auto& c) { c.Internal_source_IP = "127.0.0.1\nx"; },
         kNoSourceAddress},
        {"source address with a NUL after it", [](auto& c) { c.Internal_source_IP = std::string("127.0.0.1\0x", 11); },
         kNoSourceAddress},
        {"too many domains", [](auto& c) { c.Domains.assign(1001, "example.com"); },
         "1001 local domains; at most 1000 are kept."},
        {"too many words", [](auto& c) { c.Whitelist.Subject.assign(10001, "x"); },
         "10001 entries in a word list; at most 10000 are kept."},
    };
    // Each case starts from fresh defaults, so the changes do not add up.
    for (const Case& c : cases) {
        Zelmor_Configuration settings;
        c.change(settings);
        EXPECT_EQ(SettingsOutOfBounds(settings), c.refusal) << c.what;
    }
}

// Every configuration that passes fits into the exchange; an edit of one that
// is already longer (stored by an older release) is refused only when it
// makes it longer still.
TEST(SettingsCheckTest, ConfigurationLongerThanTheExchangeCarriesIsRefused)
{
    Zelmor_Configuration largest;
    // Fills the word lists until the text form is exactly kMaxConfigText characters long. The
    // assertion holds the test to that exact length.
    FillWordListsToLength(largest, kMaxConfigText);
    ASSERT_EQ(largest.ConfigToText().size(), kMaxConfigText);
    // The largest configuration, longer by `extra` characters.
    const auto longer = [&largest](std::size_t extra) {
        Zelmor_Configuration settings(largest);
        settings.Whitelist.Header.back().append(extra, 'w');
        return settings;
    };
    const auto refusal = [](std::size_t extra) {
        return "The configuration is too long to be exchanged: " + std::to_string(kMaxConfigText + extra) +
               " characters, at most " + std::to_string(kMaxConfigText) + " fit. Shorten a list or a long text.";
    };
    // The cases run: exactly at the limit passes; 1 over with nothing current is refused; 1 over
    // when the current settings are also 1 over passes, since the edit is not longer; 2 over
    // against 1 over is refused, and the message counts the full length.
    const struct {
        std::size_t extra;
        std::optional<std::size_t> currentExtra;
        std::optional<std::string> refusal;
    } cases[] = {
        {0, std::nullopt, std::nullopt},
        {1, std::nullopt, refusal(1)},
        {1, 1, std::nullopt},
        {2, 1, refusal(2)},
    };
    for (const auto& c : cases) {
        const std::optional<Zelmor_Configuration> current =
            c.currentExtra ? std::optional(longer(*c.currentExtra)) : std::nullopt;
        // The second argument is the settings in use, or nullptr when there are none.
        EXPECT_EQ(SettingsOutOfBounds(c.extra == 0 ? largest : longer(c.extra), current ? &*current : nullptr),
                  c.refusal)
            << c.extra << " " << c.currentExtra.value_or(0);
    }
}

// Against the settings in use, a source address that the machine no longer
// holds passes while it stays as it is; a changed one must be an address of
// the machine that those settings list, not of the list the edit carries.
TEST(SettingsCheckTest, ASourceAddressIsCheckedAgainstTheMachineOfTheSettingsInUse)
{
    Zelmor_Configuration current;
    // The machine addresses that count are the ones these current settings list.
    current.LocalAddresses = {"Default", "Automatic", "192.0.2.10"};
    current.External_source_IP = "10.9.8.7"; // the machine had it once
    const struct {
        const char* address;
        bool taken;
    } cases[] = {
        {"10.9.8.7", true}, {"192.0.2.10", true}, {"Default", true}, {"10.9.8.8", false}, {"203.0.113.7", false}};
    for (const auto& c : cases) {
        Zelmor_Configuration edited(current);
        // Adds an address only to the edit, to show that the edit's own list is not used.
        edited.LocalAddresses.emplace_back("203.0.113.7");
        edited.External_source_IP = c.address;
        EXPECT_EQ(SettingsOutOfBounds(edited, &current).has_value(), !c.taken) << c.address;
    }
}

} // namespace
