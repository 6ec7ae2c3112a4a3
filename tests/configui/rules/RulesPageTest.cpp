/*
 * Drives the rule dialog, the condition dialog and the rules property page through their real
 * windows. The helpers find controls by numeric id, click buttons, type into edits, and read or
 * select lines of list widgets. OpenAndRun clicks a button that opens a nested modal dialog and
 * runs a script inside it. RecordingMessageBoxes records the message boxes shown so tests can
 * count and read them. The tests cover the order of the OK checks, sorted condition lines, that
 * Cancel keeps a rule unchanged, the check on the size field, and the page's add, edit, remove and
 * move buttons.
 */
#include "configui/rules/Dia_Rule.h"
#include "configui/rules/Prop_Rules.h"
#include "configui/rules/RuleDialogs.h"
#include "platform/ui/Controls.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>

#include <gtest/gtest.h>

#include <memory>

using platform::ui::FindControl;
using platform::ui::kIdCancel;
using platform::ui::kIdOk;

namespace {

void Click(QWidget& window, int id)
{
    FindControl<QAbstractButton>(window, id)->click();
}

void Type(QWidget& window, int id, const std::string& text)
{
    FindControl<QLineEdit>(window, id)->setText(QString::fromStdString(text));
}

std::vector<std::string> Lines(QWidget& window, int id)
{
    const QListWidget& list = *FindControl<QListWidget>(window, id);
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i)
        lines.push_back(list.item(i)->text().toStdString());
    return lines;
}

int SelectedLine(QWidget& window, int id)
{
    const QListWidget& list = *FindControl<QListWidget>(window, id);
    const QListWidgetItem* line = list.currentItem();
    // A current row that is not selected counts as no selection, which is how the page shows -1
    // after a removal or an add.
    return line && line->isSelected() ? list.row(line) : -1;
}

void Select(QWidget& window, int id, int line)
{
    FindControl<QListWidget>(window, id)->setCurrentRow(line);
}

std::shared_ptr<DisRuleIF> Condition(int kind, const std::string& phrase, bool invert = false)
{
    auto condition = std::make_shared<DisRuleIF>();
    condition->IFtype = kind;
    condition->IF_Parameter = phrase;
    condition->Invert = invert;
    return condition;
}

DisRule Rule(const std::string& name)
{
    DisRule rule;
    rule.Name = name;
    // Each rule gets an address and a subject condition, so it passes the OK checks as built.
    rule.THEN_Parameter = name + "@firma.example";
    rule.RuleIFs = {Condition(DisRuleIF::kSubject, name)};
    return rule;
}

void PressOk(QWidget& window)
{
    // OK and Cancel are found by the object names the platform layer defines, not by control id.
    window.findChild<QAbstractButton*>(platform::ui::kOkButtonName)->click();
}

void PressCancel(QWidget& window)
{
    window.findChild<QAbstractButton*>(platform::ui::kCancelButtonName)->click();
}

// Clicks `buttonId` of `window`, which opens a modal dialog, and runs `script` in it.
void OpenAndRun(QWidget& window, int buttonId, const std::function<void(QWidget&)>& script)
{
    // The click opens the nested dialog's modal loop while RunModal waits, and the 0 returned is
    // not used.
    RunModal(
        [&] {
            Click(window, buttonId);
            return 0;
        },
        script);
}

std::vector<std::string> Names(const std::vector<DisRule>& rules)
{
    std::vector<std::string> names;
    for (const DisRule& rule : rules)
        names.push_back(rule.Name);
    return names;
}

} // namespace

TEST(RuleDialogTest, OkChecksTheNameTheConditionsAndTheAddress)
{
    RecordingMessageBoxes boxes;
    ScopedRuleDialogs dialogs;
    Dia_Rule dialog;
    const int result =
        RunModal([&] { return dialog.DoModal(); },
                 [&](QWidget& window) {
                     EXPECT_EQ(window.windowTitle(), "Rule");
                     PressOk(window); // empty name, no condition: the name is named first
                     // The edit's limit cuts the 40 typed characters to 32, so the next OK passes
                     // the name check and stops at the missing condition.
                     Type(window, 1011, std::string(40, 'n'));
                     EXPECT_EQ(FindControl<QLineEdit>(window, 1011)->text().size(), 32); // no more can be entered
                     PressOk(window);
                     // Button 1014 opens a new Condition dialog, and its OK adds the condition as
                     // a list line.
                     OpenAndRun(window, 1014, [](QWidget& condition) {
                         EXPECT_EQ(condition.windowTitle(), "Condition");
                         Click(condition, 1025); // sender
                         Type(condition, 1028, "boss");
                         PressOk(condition);
                     });
                     EXPECT_EQ(Lines(window, 1013), std::vector<std::string>{"'boss' in sender name"});
                     PressOk(window); // route without an address
                     // Typing an address into 1020 removes the last refusal, so this OK closes the
                     // dialog.
                     Type(window, 1020, "chef@firma.example");
                     PressOk(window);
                 });
    EXPECT_EQ(result, kIdOk);
    // There is one refusal per failing check, in order, and each is a warning captioned Failure.
    ASSERT_EQ(boxes.shown.size(), 3U);
    EXPECT_EQ(boxes.shown[0].text, "The name of the rule is too short!");
    EXPECT_EQ(boxes.shown[1].text, "Please define at least one condition!");
    EXPECT_EQ(boxes.shown[2].text, "Please enter the address to which the email is routed or copied!");
    for (const ShownMessage& shown : boxes.shown) {
        EXPECT_EQ(shown.caption, "Failure");
        EXPECT_EQ(shown.icon, platform::ui::MessageIcon::Warning);
    }
    // The name is the 32 characters the edit kept, and THEN is route although no action button was
    // clicked.
    EXPECT_EQ(dialog.m_Rule.Name, std::string(32, 'n'));
    EXPECT_EQ(dialog.m_Rule.THEN, DisRule::kRoute);
    EXPECT_EQ(dialog.m_Rule.THEN_Parameter, "chef@firma.example");
    ASSERT_EQ(dialog.m_Rule.RuleIFs.size(), 1U);
    EXPECT_EQ(dialog.m_Rule.RuleIFs[0]->IFtype, DisRuleIF::kSender);
}

TEST(RuleDialogTest, ConditionsAreListedSortedAndKeepTheOrderAdded)
{
    Dia_Rule dialog;
    dialog.m_Rule.RuleIFs = {Condition(DisRuleIF::kSubject, "offer"),
                             Condition(DisRuleIF::kHeaderLines, "X-Spam", true), Condition(DisRuleIF::kSender, "")};
    dialog.m_Rule.THEN = 3; // no action button
    RunModal([&] { return dialog.DoModal(); },
             [&](QWidget& window) {
                 // Lines are sorted by their text, so the list order differs from the order of the
                 // rule's conditions.
                 EXPECT_EQ(Lines(window, 1013),
                           (std::vector<std::string>{"'' in sender name", "NOT Mail header contains 'X-Spam'",
                                                     "Subject contains 'offer'"}));
                 // THEN 3 has no button, so none of the three action buttons is checked.
                 for (const int id : {1017, 1018, 1019})
                     EXPECT_FALSE(FindControl<QAbstractButton>(window, id)->isChecked());
                 // Remove the line of the header condition (the second line, the rule's second condition).
                 Select(window, 1013, 1);
                 // Button 1002 removes the selected condition, and the other two stay in the order
                 // they were added.
                 Click(window, 1002);
                 Type(window, 1011, "kept order");
                 // Action 3 needs no address and conditions remain, so with a name set this OK
                 // closes the dialog.
                 PressOk(window);
             });
    ASSERT_EQ(dialog.m_Rule.RuleIFs.size(), 2U);
    EXPECT_EQ(dialog.m_Rule.RuleIFs[0]->IF_Parameter, "offer");
    EXPECT_EQ(dialog.m_Rule.RuleIFs[1]->IFtype, DisRuleIF::kSender);
    EXPECT_EQ(dialog.m_Rule.THEN, 3); // OK without a button keeps it
}

TEST(RuleDialogTest, CancelAfterAConditionEditLeavesTheRuleAsItWas)
{
    RecordingMessageBoxes boxes;
    ScopedRuleDialogs dialogs;
    DisRule rule = Rule("invoices");
    // Keeping the original condition pointer lets the end check that the edits never changed that
    // object.
    const std::shared_ptr<DisRuleIF> condition = rule.RuleIFs[0];
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "OK" : "Cancel");
        // Both passes start from the same rule, so the Cancel pass must leave it exactly as built
        // for the OK pass to see the original values.
        const bool edited =
            RunModal([&] { return rule.Edit() ? 1 : 0; },
                     [&](QWidget& window) {
                         Select(window, 1013, 0);
                         OpenAndRun(window, 1016, [](QWidget& dialog) {
                             EXPECT_EQ(FindControl<QLineEdit>(dialog, 1028)->text(), "invoices");
                             // This button is checked because the condition is of the subject
                             // kind.
                             EXPECT_TRUE(FindControl<QAbstractButton>(dialog, 1026)->isChecked());
                             Click(dialog, 1023); // IS NOT
                             Type(dialog, 1028, "bills");
                             PressOk(dialog);
                         });
                         // The line already shows the edit inside the rule dialog, before the rule
                         // itself is confirmed or cancelled.
                         EXPECT_EQ(Lines(window, 1013), std::vector<std::string>{"NOT Subject contains 'bills'"});
                         Type(window, 1011, "renamed");
                         confirm ? PressOk(window) : PressCancel(window);
                     }) == 1;
        EXPECT_EQ(edited, confirm);
        EXPECT_EQ(rule.Name, confirm ? "renamed" : "invoices");
        EXPECT_EQ(rule.RuleIFs[0]->IF_Parameter, confirm ? "bills" : "invoices");
        // Invert is true only when OK kept the IS NOT choice.
        EXPECT_EQ(rule.RuleIFs[0]->Invert, confirm);
    }
    EXPECT_EQ(condition->IF_Parameter, "invoices"); // the condition object itself never changed
    EXPECT_TRUE(boxes.shown.empty());
}

TEST(RuleDialogTest, ConditionSizeMustBeAWholeNumber)
{
    RecordingMessageBoxes boxes;
    ScopedRuleDialogs dialogs;
    DisRuleIF condition;
    const bool edited = RunModal([&] { return condition.Edit() ? 1 : 0; },
                                 [&](QWidget& window) {
                                     Click(window, 1029); // mail text
                                     // Button 1031 turns on the size limit so that the size field
                                     // is checked, and since 12k is no whole number the first OK
                                     // shows one message and keeps the dialog open.
                                     Click(window, 1031);
                                     Type(window, 1032, "12k");
                                     PressOk(window);
                                     Type(window, 1032, "12");
                                     PressOk(window);
                                 }) == 1;
    EXPECT_TRUE(edited);
    EXPECT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(condition.IFtype, DisRuleIF::kBodyText);
    EXPECT_TRUE(condition.CheckTextIfSmaller);
    EXPECT_EQ(condition.CheckTextIfSmallerThan, 12);
}

class RulesPageTest : public ::testing::Test {
protected:
    // Runs the page alone in a sheet with `script`, then OK.
    void Run(const std::function<void(QWidget&)>& script)
    {
        // The page works on m_Values, so changes made through it can be read from m_Rules after
        // the sheet closes.
        Prop_Rules page("Rules", m_Values);
        platform::ui::PropertySheet sheet("Zelmor Configuration");
        sheet.AddPage(page);
        RunModal([&] { return sheet.DoModal(); },
                 [&](QWidget& window) {
                     script(window);
                     PressOk(window);
                 });
    }

    RulesPageValues m_Values{{Rule("a"), Rule("b"), Rule("c")}};
    // This reference is initialised from m_Values and so must be declared after it.
    std::vector<DisRule>& m_Rules = m_Values.Rules;
};

TEST_F(RulesPageTest, MovesStopAtTheEndsAndKeepTheRuleSelected)
{
    Run([&](QWidget& window) {
        EXPECT_EQ(Lines(window, 1007), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(SelectedLine(window, 1007), -1);
        for (const int id : {1009, 1010, 1012, 1011}) // nothing selected: nothing happens
            Click(window, id);
        EXPECT_EQ(Names(m_Rules), (std::vector<std::string>{"a", "b", "c"}));

        const struct {
            int select;
            int button;
            std::vector<std::string> order;
            int selected;
        } steps[] = {
            {0, 1012, {"a", "b", "c"}, 0}, // first up: stays
            {2, 1011, {"a", "b", "c"}, 2}, // last down: stays
            {0, 1011, {"b", "a", "c"}, 1}, {1, 1011, {"b", "c", "a"}, 2}, {2, 1012, {"b", "a", "c"}, 1},
        };
        // Each step selects a line and clicks down (1011) or up (1012), and the rules, the lines
        // and the selection move together, with the selection following the moved rule.
        for (const auto& step : steps) {
            Select(window, 1007, step.select);
            Click(window, step.button);
            EXPECT_EQ(Names(m_Rules), step.order);
            EXPECT_EQ(Lines(window, 1007), step.order);
            EXPECT_EQ(SelectedLine(window, 1007), step.selected);
        }
        Select(window, 1007, 0);
        // Button 1010 removes the selected rule, and afterwards nothing is selected.
        Click(window, 1010);
        EXPECT_EQ(Names(m_Rules), (std::vector<std::string>{"a", "c"}));
        EXPECT_EQ(SelectedLine(window, 1007), -1);
    });
}

TEST_F(RulesPageTest, AddAppendsEditKeepsThePlaceCancelChangesNothing)
{
    RecordingMessageBoxes boxes;
    Run([&](QWidget& window) {
        // Cancel in the add dialog adds nothing.
        OpenAndRun(window, 1008, PressCancel);
        EXPECT_EQ(m_Rules.size(), 3U);
        OpenAndRun(window, 1008, [](QWidget& rule) {
            Type(rule, 1011, "new");
            Click(rule, 1019);               // delete: no address needed
            OpenAndRun(rule, 1014, PressOk); // a default condition: subject contains ''
            PressOk(rule);
        });
        EXPECT_EQ(Lines(window, 1007), (std::vector<std::string>{"a", "b", "c", "new"}));
        EXPECT_EQ(SelectedLine(window, 1007), -1);
        // The new rule is added last with the delete action, and Stop is set although the script
        // never touched it.
        EXPECT_EQ(m_Rules.back().THEN, DisRule::kDelete);
        EXPECT_TRUE(m_Rules.back().Stop_Rule_Processing_here);

        Select(window, 1007, 1);
        OpenAndRun(window, 1009, [](QWidget& rule) {
            Type(rule, 1011, "b2");
            PressOk(rule);
        });
        EXPECT_EQ(Names(m_Rules), (std::vector<std::string>{"a", "b2", "c", "new"}));
    });
    // No message box appeared, so the added and edited rules passed every check.
    EXPECT_TRUE(boxes.shown.empty());
}
