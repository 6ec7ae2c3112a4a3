/*
 * Tests SheetValues, the values the configuration sheet edits. CopyIn fills them from a
 * Zelmor_Configuration and CopyOut writes them back into one. Most checks compare
 * DumpConfiguration maps before and after a round trip. The others pin down what CopyOut leaves
 * alone: members no page shows, the signature source when the reach is ConfigurationText, the
 * customer values when their flag is off, and the phone-book entries. One test also checks that
 * rule conditions are copied rather than shared in either direction.
 */
#include "configui/SheetValues.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/configui/SheetTestSupport.h"

#include <gtest/gtest.h>

TEST(SheetValuesTest, CopyInAndOutLeavesEveryMemberUnchanged)
{
    // Both flags on, both off, and mixed, because each flag decides whether its own group of
    // values is written back.
    const std::pair<bool, bool> flags[] = {{true, true}, {false, false}, {true, false}};
    for (const auto& [vestral, kelsworth] : flags) {
        SCOPED_TRACE(std::to_string(vestral) + std::to_string(kelsworth));
        Zelmor_Configuration settings = FullConfiguration(vestral, kelsworth);
        const auto before = DumpConfiguration(settings);
        // A round trip into the same settings must give the same dump whether CopyOut writes a
        // member or leaves it alone.
        SheetValues::CopyIn(settings).CopyOut(settings);
        EXPECT_EQ(DumpConfiguration(settings), before);
    }
}

TEST(SheetValuesTest, EveryPageValueReachesOtherSettings)
{
    // Copied out into settings of another origin, every value that a page
    // carries arrives; only the members that no page shows differ.
    const Zelmor_Configuration full = FullConfiguration(true, true);
    Zelmor_Configuration other;
    // enable is set to match full's so that the values it gates are written out as well; enable
    // itself is then left out of the comparison.
    other.enable = true;
    SheetValues::CopyIn(full).CopyOut(other);
    // Drops each member named below, together with any dump key made from such a name followed by
    // "[" or "#", so the entries of those containers are dropped too.
    auto carried = [](std::map<std::string, std::string> dump) {
        std::erase_if(dump, [](const auto& entry) {
            for (const char* notShown : {"Scanner_EXE",
                                         "Last_Update",
                                         "Current_Logfile_Date",
                                         "SpamSubjectTag",
                                         "RerouteSubjectTag",
                                         "inform_postmaster_nosender",
                                         "inform_postmaster_badmail",
                                         "ReplaceInvalidchars",
                                         "unknown_user_string",
                                         "HELO_Domain",
                                         "JustIgnoreIfMailboxDoesntExist",
                                         "VestralForwards",
                                         "VestralWhitelist",
                                         "FromReplacements",
                                         "enable",
                                         "KelsworthDataFilePresent",
                                         "DialupEntries",
                                         "AV_Current_Version",
                                         "AutoExternalAddress",
                                         "AutoInternalAddress",
                                         "RulesFileErrorNotified"})
                if (entry.first == notShown || entry.first.starts_with(std::string(notShown) + "[") ||
                    entry.first.starts_with(std::string(notShown) + "#"))
                    return true;
            return false;
        });
        return dump;
    };
    EXPECT_EQ(carried(DumpConfiguration(other)), carried(DumpConfiguration(full)));
    // Shows that the dumps differ somewhere, so the members left out above really are not copied
    // and the filter hides more than nothing.
    EXPECT_NE(DumpConfiguration(other), DumpConfiguration(full));
}

// The signature source is not in the configuration text: on the sheet over a
// remote service's text the settings at hand are not the service's, so the
// page shows nothing of them and they come back as they were (the service
// keeps its own); from the store they are shown and come back changed.
TEST(SheetValuesTest, SettingsTheTextDoesNotCarryPassThroughTheRemoteSheet)
{
    for (const SheetReach reach : {SheetReach::Store, SheetReach::ConfigurationText}) {
        const bool store = reach == SheetReach::Store;
        SCOPED_TRACE(store);
        Zelmor_Configuration settings = FullConfiguration(false, false);
        // SignatureSourceEditable and the two signature fields follow the reach: the real values
        // are given with Store, empty strings with ConfigurationText.
        SheetValues values = SheetValues::CopyIn(settings, reach);
        EXPECT_EQ(values.Antivirus.SignatureSourceEditable, store);
        EXPECT_EQ(values.Antivirus.AV_Database_Folder, store ? "/var/lib/clamav" : "");
        EXPECT_EQ(values.Antivirus.AV_Update_Server, store ? "update.firma.example:8080" : "");
        // All three members are changed in the sheet. Virus_Operator is written back under both
        // reaches, so any difference below comes from the reach alone.
        values.Antivirus.AV_Database_Folder = "/srv/signatures";
        values.Antivirus.AV_Update_Server = "";
        values.Antivirus.Virus_Operator = "new@firma.example";
        values.CopyOut(settings);
        EXPECT_EQ(settings.AV_Database_Folder, store ? "/srv/signatures" : "/var/lib/clamav");
        EXPECT_EQ(settings.AV_Update_Server, store ? "" : "update.firma.example:8080");
        EXPECT_EQ(settings.Virus_Operator, "new@firma.example");
    }
}

TEST(SheetValuesTest, CustomerValuesComeBackOnlyWithTheirFeatureFlag)
{
    for (const bool flags : {false, true}) {
        SCOPED_TRACE(flags);
        Zelmor_Configuration settings = FullConfiguration(flags, flags);
        SheetValues values = SheetValues::CopyIn(settings);
        values.Vestral.notification_email = "changed@firma.example";
        values.Vestral.prefix_case_2 = "X";
        // full has enable_Export true, so with the flags on it becomes false, and with them off
        // the stored true stays; CheckMailboxExist goes the other way from false.
        values.Vestral.enable_Export = 0;
        values.Kelswor.CheckMailboxExist = 1;
        // Postmaster does not depend on either flag and comes back in both runs.
        values.General.Postmaster = "new@firma.example";
        values.CopyOut(settings);
        EXPECT_EQ(settings.notification_email, flags ? "changed@firma.example" : "notify@firma.example");
        EXPECT_EQ(settings.prefix_case_2, flags ? "X" : "P2");
        EXPECT_EQ(settings.enable_Export, !flags);
        EXPECT_EQ(settings.CheckMailboxExist, flags);
        EXPECT_EQ(settings.Postmaster, "new@firma.example");
    }
}

// The "Do not disconnect" box is checked exactly when the service keeps the
// line (DU_no_disconnect set), both ways.
TEST(SheetValuesTest, NoDisconnectBoxMeansWhatItSaysAndPhoneBookEntriesNeverComeBack)
{
    // Both stored values are tried, and each run flips the box, so the mapping is checked in both
    // directions.
    for (const bool stored : {false, true}) {
        Zelmor_Configuration settings;
        settings.DU_no_disconnect = stored;
        settings.DialupEntries = {"Provider"};
        SheetValues values = SheetValues::CopyIn(settings);
        EXPECT_EQ(values.Connection.DU_no_disconnect_Box, stored ? 1 : 0);
        // The sheet's copy of the phone-book entries is emptied, yet the settings keep
        // {"Provider"} after CopyOut.
        values.Connection.DialupEntries.clear();
        values.Connection.DU_no_disconnect_Box = stored ? 0 : 1;
        values.CopyOut(settings);
        EXPECT_EQ(settings.DU_no_disconnect, !stored);
        EXPECT_EQ(settings.DialupEntries, std::vector<std::string>{"Provider"});
    }
}

TEST(SheetValuesTest, RulesShareNoConditionWithTheSettings)
{
    Zelmor_Configuration settings = FullConfiguration(false, false);
    SheetValues values = SheetValues::CopyIn(settings);
    // Editing a condition in the sheet must leave the settings' condition untouched, so CopyIn has
    // to copy the conditions rather than share their pointers.
    values.Rules.Rules[0].RuleIFs[0]->IF_Parameter = "edited in the sheet";
    EXPECT_EQ(settings.Rules[0].RuleIFs[0]->IF_Parameter, "invoices phrase 0"); // a Cancel keeps this

    values.CopyOut(settings);
    EXPECT_EQ(settings.Rules[0].RuleIFs[0]->IF_Parameter, "edited in the sheet");
    // After CopyOut, a further edit in the sheet must not reach the settings either, so CopyOut
    // copies the conditions as well.
    values.Rules.Rules[0].RuleIFs[0]->IF_Parameter = "after OK";
    EXPECT_EQ(settings.Rules[0].RuleIFs[0]->IF_Parameter, "edited in the sheet");
}
