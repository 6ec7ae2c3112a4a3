// The range checks of the General and Exchange pages at their boundaries.

#include "configui/exchange/Prop_SMTP.h"
#include "configui/general/Prop_General.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QLineEdit>

#include <gtest/gtest.h>

TEST(PageRangeChecksTest, LogSizeSmtpTimeOutAndPortAreCheckedAtTheirBoundaries)
{
    // Each field is tried just inside and just outside both ends of its range (log size 100 to
    // 100000, time-out 60 to 5000, port 1 to 65535), along with text, empty and negative input.
    const struct {
        const char* field;
        const char* typed;
        bool accepted;
    } cases[] = {
        {"log size", "99", false},        {"log size", "100", true},       {"log size", "100000", true},
        {"log size", "100001", false},    {"log size", "2k", false},       {"log size", "", false},
        {"SMTP time-out", "59", false},   {"SMTP time-out", "60", true},   {"SMTP time-out", "5000", true},
        {"SMTP time-out", "5001", false}, {"SMTP time-out", "-60", false}, {"SMTP port", "0", false},
        {"SMTP port", "1", true},         {"SMTP port", "65535", true},    {"SMTP port", "70000", false},
        {"SMTP port", "-25", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        RecordingMessageBoxes boxes;
        // Both pages get fresh values in each case, so one case cannot leak into the next.
        GeneralPageValues general{"postmaster@firma.example", 0, 2000};
        SMTPPageValues smtp{"exchange", 25, 300, 0, 0, 0};
        Prop_General generalPage("General", general);
        Prop_SMTP smtpPage("Exchange", smtp);
        const std::string field = c.field;
        const bool isLog = field == "log size";
        const bool isPort = field == "SMTP port";
        // stored refers to the value the tested field is bound to, and control is that field's id:
        // 1012 on General, 1010 or 1011 on Exchange.
        int& stored = isLog ? general.Max_Logfile_Length : isPort ? smtp.Port : smtp.Timeout;
        const int control = isLog ? 1012 : isPort ? 1010 : 1011;
        const int before = stored;
        // Only the page holding the field is run; the script types the text into that field before
        // the page's check runs.
        const int result = RunPage(isLog ? static_cast<platform::ui::PropertyPage&>(generalPage) : smtpPage,
                                   [&](QWidget& page) { Control<QLineEdit>(page, control).setText(c.typed); });
        // An accepted value ends the page with OK; a refused one ends it with Cancel.
        EXPECT_EQ(result, c.accepted ? platform::ui::kIdOk : platform::ui::kIdCancel);
        // A refused value leaves the stored number as it was, and std::stoi is only reached for
        // accepted input, which is always numeric.
        EXPECT_EQ(stored, c.accepted ? std::stoi(c.typed) : before);
        ASSERT_EQ(boxes.shown.size(), c.accepted ? 0U : 1U);
        if (!c.accepted) {
            // The message gives the range of the field that was checked.
            EXPECT_EQ(boxes.shown[0].text, isLog    ? "Please enter a whole number from 100 to 100000."
                                           : isPort ? "Please enter a whole number from 1 to 65535."
                                                    : "Please enter a whole number from 60 to 5000.");
        }
    }
}
