/*
 * Exercises the label's blinking and link behaviour without a running timer, by calling OnTimer
 * directly so that each call is one blink phase. Text blinking alternates the text between empty
 * and the text set, and background blinking alternates between the default face colour and the
 * colour given to SetBkColor. Stopping either kind of blink restores the normal look, whatever
 * phase it stopped in. Clicks are sent with QTest, and the injected opener records each target
 * that would be opened.
 */
#include "configui/controls/CLabel.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(CLabelTest, StoppingATextBlinkWhileHiddenShowsTheTextAgain)
{
    CLabel label;
    label.SetText("Alarm").BlinkText(true);
    EXPECT_TRUE(label.IsBlinking());
    label.OnTimer();
    EXPECT_EQ(label.text(), "");
    label.OnTimer();
    EXPECT_EQ(label.text(), "Alarm");
    // The third tick hides the text again, so the blink is stopped while the text is blank and
    // stopping must put the text back.
    label.OnTimer();
    label.BlinkText(false);
    EXPECT_EQ(label.text(), "Alarm");
    EXPECT_FALSE(label.IsBlinking());
}

TEST(CLabelTest, StoppingABackgroundBlinkKeepsItsModeAndColour)
{
    CLabel label;
    const QColor buttonFace = label.CurrentBackground();
    label.SetBkColor(Qt::red).BlinkBackground(true);
    EXPECT_EQ(label.CurrentBackground(), buttonFace);
    label.OnTimer();
    EXPECT_EQ(label.CurrentBackground(), QColor(Qt::red));
    // After two ticks the background is at a phase of its own, and stopping keeps the Background
    // mode but shows the face colour again.
    label.OnTimer();
    label.BlinkBackground(false);
    EXPECT_EQ(label.GetBlinkMode(), CLabel::BlinkMode::Background);
    EXPECT_EQ(label.CurrentBackground(), buttonFace);
}

TEST(CLabelTest, AClickOpensTheLinkOnlyWhenOneIsSet)
{
    std::vector<std::string> opened;
    CLabel label;
    label.SetText("Home page").SetLinkOpener([&opened](const std::string& target) { opened.push_back(target); });
    label.show();
    // With no hyperlink set this click opens nothing, and neither do the empty target, the right
    // button or the click after the link flag is cleared, which leaves exactly one recorded
    // target.
    QTest::mouseClick(&label, Qt::LeftButton);
    label.SetHyperlink(true, "");
    QTest::mouseClick(&label, Qt::LeftButton);
    label.SetHyperlink(true, "https://www.example.org/");
    QTest::mouseClick(&label, Qt::LeftButton);
    QTest::mouseClick(&label, Qt::RightButton);
    label.SetHyperlink(false, "https://www.example.org/");
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.org/"});
}
