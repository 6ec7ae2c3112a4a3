// Shows the configuration sheet on its Rules tab with sample rules, then the
// rule dialog of the first rule, on the screen the platform gives, and
// writes the two windows to the PNG files named on the command line.

#include "configui/ConfigurationSheet.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "tests/support/WindowGrab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Builds one condition of the given kind for a rule's RuleIFs, which holds conditions by shared
// pointer; Invert is true only for the last condition of the copy rule.
std::shared_ptr<DisRuleIF> Condition(int kind, const char* phrase, bool invert)
{
    auto condition = std::make_shared<DisRuleIF>();
    condition->IFtype = kind;
    condition->IF_Parameter = phrase;
    condition->Invert = invert;
    return condition;
}

// Sets the name, the action and its address; the caller adds the conditions.
DisRule Rule(const char* name, int action, const char* address)
{
    DisRule rule;
    rule.Name = name;
    rule.THEN = action;
    rule.THEN_Parameter = address;
    return rule;
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly two file names, the page image and the dialog image; a wrong count exits with 2, and
    // failing to write either image exits with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PAGE.png DIALOG.png\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    Zelmor_Configuration settings;
    DisRule invoices = Rule("Invoices to accounting", DisRule::kRoute, "accounting@firma.example");
    invoices.RuleIFs = {Condition(DisRuleIF::kSubject, "invoice", false),
                        Condition(DisRuleIF::kSender, "@supplier.example", false),
                        Condition(DisRuleIF::kAttachmentName, ".pdf", false)};
    // Set only on the first rule; the other two keep their default.
    invoices.connected_by = 0;
    DisRule newsletters = Rule("Newsletters", DisRule::kDelete, "");
    newsletters.RuleIFs = {Condition(DisRuleIF::kHeaderLines, "List-Unsubscribe", false)};
    DisRule copy = Rule("Copy of orders", DisRule::kCopy, "archive@firma.example");
    copy.RuleIFs = {Condition(DisRuleIF::kRecipients, "orders@", false), Condition(DisRuleIF::kSubject, "test", true)};
    settings.Rules = {invoices, newsletters, copy};
    SheetValues values = SheetValues::CopyIn(settings);
    ConfigurationSheet sheet(values);

    // Three single-shot timers run in a chain inside the sheet's modal loop: showRules opens the
    // tab, pageGrab writes the sheet and clicks Edit, dialogGrab writes the rule dialog. Each
    // closes what it opened, so DoModal returns.
    bool pageWritten = false;
    bool dialogWritten = false;
    QTimer dialogGrab;
    dialogGrab.setSingleShot(true);
    QObject::connect(&dialogGrab, &QTimer::timeout, [&] {
        // The active modal widget counts only if it is a QDialog other than the sheet; otherwise
        // dialogWritten stays false.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        dialogWritten = dialog && dialog != sheet.Sheet().Window() && WriteWindowPng(dialog, argv[2]);
        if (dialog)
            dialog->done(platform::ui::kIdCancel);
    });
    QTimer pageGrab;
    pageGrab.setSingleShot(true);
    QObject::connect(&pageGrab, &QTimer::timeout, [&] {
        QDialog* window = sheet.Sheet().Window();
        if (!window)
            return;
        pageWritten = WriteWindowPng(window, argv[1]);
        platform::ui::FindControl<QListWidget>(*window, 1007)->setCurrentRow(0);
        // Started before the click, since the rule dialog opened by Edit runs its own modal loop
        // inside click(); the timer fires within that loop.
        dialogGrab.start(500);
        platform::ui::FindControl<QAbstractButton>(*window, 1009)->click(); // Edit: the rule dialog
        // Runs once the rule dialog has closed, ending sheet.DoModal() in main.
        window->done(platform::ui::kIdCancel);
    });
    // Open the Rules tab, and grab it once the sheet has grown to fit it.
    QTimer showRules;
    showRules.setSingleShot(true);
    QObject::connect(&showRules, &QTimer::timeout, [&] {
        if (QDialog* window = sheet.Sheet().Window())
            window->findChild<QTabWidget*>()->setCurrentIndex(6);
        // The half-second delays give the sheet time to be drawn and resized to the tab before it
        // is grabbed.
        pageGrab.start(500);
    });
    showRules.start(500);
    sheet.DoModal();
    // Either flag still false means a window was not found or its image was not written.
    if (!pageWritten || !dialogWritten) {
        std::fprintf(stderr, "could not write %s and %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
