/*
 * Runs the Prop_Connection page on values from DialupValues, which selects dial-up through
 * "Provider" with credentials, triggers and proxy settings filled in. Each test checks which
 * controls are enabled, hidden or masked, clicks through them, and compares what OK writes back
 * with the values it started from. The phone-book entries passed in decide whether dial-up can be
 * edited at all.
 */
#include "configui/connection/Prop_Connection.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

// All fields are set to distinct non-default values, so a field that is wrongly overwritten shows
// up.
ConnectionPageValues DialupValues(std::vector<std::string> entries)
{
    ConnectionPageValues v;
    v.Use_Dialup = 1;
    v.DU_Connection = "Provider";
    v.DU_Username = "dialuser";
    v.DU_Password = "dialpw";
    v.DU_triger_when_active = 1;
    v.DU_triger_when_any_active = 1;
    v.DU_min_triger_when_active = 9;
    v.HTTPProxy = "proxy.firma.example";
    v.HTTPProxyPort = 3128;
    v.HTTPProxyuser = "px";
    v.HTTPProxypassword = "pxpw";
    v.FTPProxyPort = 2121;
    v.DialupEntries = std::move(entries);
    return v;
}

bool Enabled(QWidget& controls, int id)
{
    return Control<QWidget>(controls, id).isEnabled();
}

} // namespace

// An administrator's machine without pppd has no phone-book entries: the page
// still shows what the service dials with, but nothing of it can be changed.
TEST(Prop_ConnectionTest, WithoutPhoneBookEntriesTheStoredDialupIsShownAndStays)
{
    ConnectionPageValues values = DialupValues({});
    values.DU_no_disconnect_Box = 1;
    Prop_Connection page("Connection", values);
    EXPECT_EQ(RunPage(page,
                      [](QWidget& controls) {
                          auto& direct = Control<QRadioButton>(controls, 1049);
                          auto& dialup = Control<QRadioButton>(controls, 1050);
                          EXPECT_TRUE(dialup.isChecked());
                          EXPECT_EQ(Control<QLineEdit>(controls, 1053).text(), "dialuser");
                          EXPECT_TRUE(Control<QCheckBox>(controls, 1052).isChecked());
                          // The radios, the entry list and every dial-up field are disabled.
                          for (int id : {1049, 1050, 1051, 1053, 1054, 1052, 1055, 1056, 1057})
                              EXPECT_FALSE(Enabled(controls, id)) << id;
                          // QAbstractButton::click does nothing on a disabled button, so dial-up
                          // stays checked.
                          direct.click();
                          EXPECT_TRUE(dialup.isChecked());
                          EXPECT_FALSE(direct.isChecked());
                      }),
              platform::ui::kIdOk);
    // OK writes every dial-up setting back exactly as it was stored.
    EXPECT_EQ(values.Use_Dialup, 1);
    EXPECT_EQ(values.DU_Connection, "Provider");
    EXPECT_EQ(values.DU_Username, "dialuser");
    EXPECT_EQ(values.DU_Password, "dialpw");
    EXPECT_EQ(values.DU_no_disconnect_Box, 1);
}

TEST(Prop_ConnectionTest, TheChosenEntryStaysSelectedThroughOtherClicksAndIsStored)
{
    ConnectionPageValues values = DialupValues({"Provider", "Backup"});
    values.UseHTTPProxy = 0;
    Prop_Connection page("Connection", values);
    RunPage(page, [](QWidget& controls) {
        auto& list = Control<QComboBox>(controls, 1051);
        EXPECT_EQ(list.currentText(), "Provider");
        EXPECT_TRUE(Enabled(controls, 1057));
        for (int id : {1032, 1033, 1034, 1035})
            EXPECT_FALSE(Enabled(controls, id)) << id;
        list.setCurrentIndex(list.findText("Backup"));
        // Turning the HTTP proxy on enables its four fields and must leave the chosen entry in
        // place.
        Control<QCheckBox>(controls, 1031).click();
        EXPECT_EQ(list.currentText(), "Backup");
        for (int id : {1032, 1033, 1034, 1035})
            EXPECT_TRUE(Enabled(controls, id)) << id;
        Control<QCheckBox>(controls, 1055).click(); // trigger off: "any connection" disabled, value kept
        EXPECT_FALSE(Enabled(controls, 1057));
        // Choosing a direct connection disables all dial-up controls, and choosing dial-up again
        // re-enables the entry list.
        Control<QRadioButton>(controls, 1049).click();
        for (int id : {1051, 1053, 1054, 1052, 1055, 1056, 1057})
            EXPECT_FALSE(Enabled(controls, id)) << id;
        Control<QRadioButton>(controls, 1050).click();
        EXPECT_TRUE(Enabled(controls, 1051));
    });
    // The stored values are those from the last clicks: dial-up through "Backup", the proxy on and
    // the trigger off. The "any connection" flag keeps its 1.
    EXPECT_EQ(values.Use_Dialup, 1);
    EXPECT_EQ(values.DU_Connection, "Backup");
    EXPECT_EQ(values.UseHTTPProxy, 1);
    EXPECT_EQ(values.DU_triger_when_active, 0);
    EXPECT_EQ(values.DU_triger_when_any_active, 1);
}

TEST(Prop_ConnectionTest, DisabledProxyFieldsKeepTheirValuesAndPasswordsAreMasked)
{
    ConnectionPageValues values = DialupValues({"Provider"});
    // A copy taken before the page runs lets the test compare each proxy field after OK.
    const ConnectionPageValues before = values;
    Prop_Connection page("Connection", values);
    RunPage(page, [](QWidget& controls) {
        EXPECT_FALSE(Enabled(controls, 1032));
        // The port is shown as text even when its field is disabled.
        EXPECT_EQ(Control<QLineEdit>(controls, 1033).text(), "3128");
        for (int id : {1054, 1035})
            EXPECT_EQ(Control<QLineEdit>(controls, id).echoMode(), QLineEdit::Password) << id;
        // These three controls stay hidden.
        for (int id : {1037, 1038, 1039})
            EXPECT_TRUE(Control<QWidget>(controls, id).isHidden()) << id;
    });
    EXPECT_EQ(values.HTTPProxy, before.HTTPProxy);
    EXPECT_EQ(values.HTTPProxyPort, before.HTTPProxyPort);
    EXPECT_EQ(values.HTTPProxyuser, before.HTTPProxyuser);
    EXPECT_EQ(values.HTTPProxypassword, before.HTTPProxypassword);
    EXPECT_EQ(values.FTPProxyPort, before.FTPProxyPort);
}

// The FTP proxy controls are hidden: a stored port out of bounds cannot be
// seen or fixed there, so it passes through and never keeps the page open.
TEST(Prop_ConnectionTest, HiddenFtpProxyPortOutOfBoundsPassesThrough)
{
    // Both values lie outside the 1..65535 port range, one below it and one above.
    for (const int port : {0, 70000}) {
        SCOPED_TRACE(port);
        RecordingMessageBoxes boxes;
        ConnectionPageValues values = DialupValues({"Provider"});
        values.FTPProxyPort = port;
        Prop_Connection page("Connection", values);
        // An empty action just lets OK run: the page closes with kIdOk, shows no message and keeps
        // the port.
        EXPECT_EQ(RunPage(page, [](QWidget&) {}), platform::ui::kIdOk);
        EXPECT_EQ(values.FTPProxyPort, port);
        EXPECT_TRUE(boxes.shown.empty());
    }
}
