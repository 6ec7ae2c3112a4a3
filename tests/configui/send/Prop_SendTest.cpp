/*
 * Drives the outgoing-mail page inside RunPage: it checks which controls start enabled, clicks
 * three check boxes and checks the enabling after each, then checks what the page stored into the
 * values it was given.
 */
#include "configui/send/Prop_Send.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

TEST(Prop_SendTest, RelayControlsFollowTheRelayAndAuthenticationBoxes)
{
    SendPageValues values{1, "smtp.provider.example", 587, 0, "relay", "relaypw", 1, 0, 2025};
    Prop_Send page("Ausgehend", values);
    RunPage(page, [](QWidget& controls) {
        auto enabled = [&controls](int id) { return Control<QWidget>(controls, id).isEnabled(); };
        // Control 1054 masks what is typed into it.
        EXPECT_EQ(Control<QLineEdit>(controls, 1054).echoMode(), QLineEdit::Password);
        EXPECT_TRUE(enabled(1009) && enabled(1037) && enabled(1044));
        // Controls 1053 and 1054 start disabled with these values and become enabled only after
        // 1031 is clicked.
        EXPECT_FALSE(enabled(1053) || enabled(1054));
        // TLS from the first byte belongs to the server, with or without a login.
        EXPECT_TRUE(enabled(1139));
        EXPECT_FALSE(Control<QCheckBox>(controls, 1139).isChecked());
        Control<QCheckBox>(controls, 1139).click();
        Control<QCheckBox>(controls, 1031).click();
        EXPECT_TRUE(enabled(1053) && enabled(1054));
        Control<QCheckBox>(controls, 1043).click();
        for (int id : {1053, 1009, 1012, 1010, 1139, 1054, 1034, 1031, 1037, 1044})
            EXPECT_FALSE(enabled(id)) << id;
    });
    // These read the same values object the page was given, so they show what the page wrote back:
    // the TLS and authentication flags are 1, the relay flag is 0, and the password is kept.
    EXPECT_EQ(values.Out_SMTP_TLS, 1);
    EXPECT_EQ(values.Out_SMTP_enable, 0);
    EXPECT_EQ(values.Out_SMTP_needs_Auth, 1);
    EXPECT_EQ(values.Out_SMTP_Password, "relaypw");
    EXPECT_EQ(values.Out_SMTP_wait_until_POP, 0);
}
