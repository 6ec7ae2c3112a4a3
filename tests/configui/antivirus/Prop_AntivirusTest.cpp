#include "configui/antivirus/Prop_Antivirus.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QRadioButton>

#include <gtest/gtest.h>

TEST(Prop_AntivirusTest, AFormerExternalScannerShowsNoModeAndComesBackUnchanged)
{
    AntivirusPageValues values{1, 3, 1, "virus@firma.example"};
    Prop_Antivirus page("Antivirus", values);
    RunPage(page, [](QWidget& controls) {
        for (int id : {1040, 1039})
            EXPECT_FALSE(Control<QRadioButton>(controls, id).isChecked()) << id;
        EXPECT_TRUE(Control<QRadioButton>(controls, 1038).isHidden());
        for (int id : {1041, 1042})
            EXPECT_FALSE(Control<QRadioButton>(controls, id).isEnabled()) << id;
        EXPECT_TRUE(Control<QRadioButton>(controls, 1005).isChecked());
    });
    EXPECT_EQ(values.Enable_Antivirus, 1);
    EXPECT_EQ(values.AV_Update, 1);
    EXPECT_EQ(values.AV_Deliver_or_Divert, 3);
}

TEST(Prop_AntivirusTest, UpdateChoicesFollowTheModeClicked)
{
    AntivirusPageValues values{0, 1, 0, "virus@firma.example"};
    Prop_Antivirus page("Antivirus", values);
    RunPage(page, [](QWidget& controls) {
        EXPECT_FALSE(Control<QRadioButton>(controls, 1042).isEnabled());
        Control<QRadioButton>(controls, 1039).click();
        EXPECT_TRUE(Control<QRadioButton>(controls, 1042).isEnabled());
        Control<QRadioButton>(controls, 1042).click();
        Control<QRadioButton>(controls, 1051).click();
    });
    EXPECT_EQ(values.Enable_Antivirus, 2);
    EXPECT_EQ(values.AV_Update, 1);
    EXPECT_EQ(values.AV_Deliver_or_Divert, 2);
}
