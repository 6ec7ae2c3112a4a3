/*
 * Runs the Prop_Antivirus page with AntivirusPageValues built by aggregate initialisation, acts on
 * its radio buttons and edits by control id, and checks the values written back on OK.
 * RecordingMessageBoxes captures any refusal that OK shows. The final boolean in each value set
 * says whether the folder and server can be stored, and the last test flips it.
 */
#include "configui/antivirus/Prop_Antivirus.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

TEST(Prop_AntivirusTest, AFormerExternalScannerShowsNoModeAndComesBackUnchanged)
{
    // Mode 1 has no visible button on the page, since 1038 is hidden.
    AntivirusPageValues values{1, 3, 1, "virus@firma.example", "", "", true};
    Prop_Antivirus page("Antivirus", values);
    RunPage(page, [](QWidget& controls) {
        // Neither visible mode button is checked for mode 1.
        for (int id : {1040, 1039})
            EXPECT_FALSE(Control<QRadioButton>(controls, id).isChecked()) << id;
        EXPECT_TRUE(Control<QRadioButton>(controls, 1038).isHidden());
        // The update choices are disabled because the mode is not 2.
        for (int id : {1041, 1042})
            EXPECT_FALSE(Control<QRadioButton>(controls, id).isEnabled()) << id;
        EXPECT_TRUE(Control<QRadioButton>(controls, 1005).isChecked());
    });
    // OK writes mode 1 and both other choices back unchanged.
    EXPECT_EQ(values.Enable_Antivirus, 1);
    EXPECT_EQ(values.AV_Update, 1);
    EXPECT_EQ(values.AV_Deliver_or_Divert, 3);
}

TEST(Prop_AntivirusTest, UpdateChoicesFollowTheModeClicked)
{
    AntivirusPageValues values{0, 1, 0, "virus@firma.example", "", "", true};
    Prop_Antivirus page("Antivirus", values);
    RunPage(page, [](QWidget& controls) {
        EXPECT_FALSE(Control<QRadioButton>(controls, 1042).isEnabled());
        // Clicking 1039 selects mode 2, which enables update choice 1042.
        Control<QRadioButton>(controls, 1039).click();
        EXPECT_TRUE(Control<QRadioButton>(controls, 1042).isEnabled());
        Control<QRadioButton>(controls, 1042).click();
        Control<QRadioButton>(controls, 1051).click();
    });
    EXPECT_EQ(values.Enable_Antivirus, 2);
    EXPECT_EQ(values.AV_Update, 1);
    EXPECT_EQ(values.AV_Deliver_or_Divert, 2);
}

// The signature folder and the update server are held to the shapes of
// their settings when OK is pressed: a refused text keeps the page open with
// one message and stores nothing.
TEST(Prop_AntivirusTest, SignatureFolderAndUpdateServerAreCheckedWhenOkIsPressed)
{
    const std::string kNotAFolder = "Antivirus\\AV_Database_Folder must be empty or an absolute folder, without "
                                    "\"..\" and without control characters.";
    const std::string kNotAHost =
        "Antivirus\\AV_Update_Server must be empty, a host name, or a host name, \":\" and a port from 1 to 65535.";
    struct Case {
        std::string folder;
        std::string server;
        std::string refusal; // "" accepted
    };
    const Case cases[] = {
        {"/var/lib/clamav", "", ""},
        {"", "update.firma.example:8080", ""},
        {"", "", ""},
        {"clamav", "", kNotAFolder},
        {"/var/lib/clamav/../../etc", "", kNotAFolder},
        {"", "update.firma.example:0", kNotAHost},
        {"", "update.firma.example:65536", kNotAHost},
        {"", "http://update.firma.example", kNotAHost},
        {"", "update firma", kNotAHost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " | " + c.server);
        RecordingMessageBoxes boxes;
        // Both fields start with old texts, so a refusal can be seen keeping them.
        AntivirusPageValues values{2, 1, 0, "virus@firma.example", "update.old.example", "/srv/old", true};
        Prop_Antivirus page("Antivirus", values);
        const int result = RunPage(page, [&](QWidget& controls) {
            EXPECT_EQ(Control<QLineEdit>(controls, 1043).text().toStdString(), "/srv/old");
            EXPECT_EQ(Control<QLineEdit>(controls, 1044).text().toStdString(), "update.old.example");
            Control<QLineEdit>(controls, 1043).setText(QString::fromStdString(c.folder));
            Control<QLineEdit>(controls, 1044).setText(QString::fromStdString(c.server));
        });
        const bool accepted = c.refusal.empty();
        // A refused case ends with kIdCancel instead of kIdOk and stores neither text. For
        // example, ports 0 and 65536 fall outside 1..65535, and "clamav" is not an absolute
        // folder.
        EXPECT_EQ(result, accepted ? platform::ui::kIdOk : platform::ui::kIdCancel);
        EXPECT_EQ(values.AV_Database_Folder, accepted ? c.folder : "/srv/old");
        EXPECT_EQ(values.AV_Update_Server, accepted ? c.server : "update.old.example");
        // An accepted case shows no message, and a refused one shows exactly one.
        ASSERT_EQ(boxes.shown.size(), accepted ? 0U : 1U);
        if (!accepted) {
            EXPECT_EQ(boxes.shown[0].text, c.refusal);
        }
    }
}

// Where the values cannot be stored (the sheet over a remote service's
// configuration text), the two fields are read-only and say where they are set.
TEST(Prop_AntivirusTest, WhereTheSourceCannotBeStoredItIsReadOnlyAndSaysWhereToSetIt)
{
    // Both cases run, so the read-only state, tooltip and placeholder are checked against the flag
    // in each direction.
    for (const bool editable : {true, false}) {
        SCOPED_TRACE(editable);
        AntivirusPageValues values{2, 1, 0, "virus@firma.example", "", "", editable};
        Prop_Antivirus page("Antivirus", values);
        RunPage(page, [&](QWidget& controls) {
            for (int id : {1043, 1044}) {
                const QLineEdit& edit = Control<QLineEdit>(controls, id);
                EXPECT_EQ(edit.isReadOnly(), !editable) << id;
                EXPECT_EQ(edit.toolTip().contains("Set on the service's machine"), !editable) << id;
                // The placeholder's opening words depend on the flag and, when editable, on which
                // of the two fields it is.
                EXPECT_EQ(edit.placeholderText().startsWith(editable ? (id == 1043 ? "empty: the folder AV" : "name or")
                                                                     : "set on the service's machine"),
                          true)
                    << id;
            }
        });
        // The page writes the empty fields back in both cases.
        EXPECT_EQ(values.AV_Database_Folder, "");
        EXPECT_EQ(values.AV_Update_Server, "");
    }
}
