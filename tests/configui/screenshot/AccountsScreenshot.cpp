// Shows the configuration sheet on its "POP3/IMAP" tab with sample accounts
// and domains, then the account dialog of the switched-off account, then the
// time dialog of the "Schedule" tab, then the domain dialog of the
// "POP3/IMAP" tab, on the screen the platform gives; writes the sheet's window
// and the dialogs' windows to the PNG files named on the command line (the
// time dialog only when a third file is named, the domain dialog when a
// fourth is).

#include "configui/ConfigurationSheet.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "tests/support/WindowGrab.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

POP3_IMAP_Properties Sample(const char* server, const char* user, bool imap, bool tls, int port)
{
    POP3_IMAP_Properties account;
    account.Server = server;
    account.Username = user;
    account.Password = "not shown";
    account.IMAP_not_POP = imap;
    account.SSL = tls;
    account.Port = port;
    return account;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s PAGE.png DIALOG.png [TIME-DIALOG.png [DOMAIN-DIALOG.png]]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    Zelmor_Configuration settings;
    settings.Accounts = {Sample("pop.provider.example", "info", false, true, 995),
                         Sample("!imap.old-provider.example", "sales", true, false, 143),
                         Sample("mail.example.net", "office", true, true, 993)};
    settings.Domains = {"firma.example", "shop.example"};
    settings.Schedule_Mode = 1; // the weekly list, whose Add button opens the time dialog
    SheetValues values = SheetValues::CopyIn(settings);
    ConfigurationSheet sheet(values);

    // First the page (once the sheet is drawn), then the dialog that its Edit
    // button opens for the line of the first account.
    bool pageWritten = false;
    bool dialogWritten = false;
    bool timeDialogWritten = argc == 3;
    bool domainDialogWritten = argc < 5;
    const char* dialogFile = argv[2];
    bool* written = &dialogWritten;
    QTimer grabDialog;
    grabDialog.setSingleShot(true);
    QObject::connect(&grabDialog, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (auto* window = qobject_cast<QDialog*>(dialog); window && window != sheet.Sheet().Window()) {
            *written = WriteWindowPng(window, dialogFile);
            window->done(platform::ui::kIdCancel);
        }
    });
    QTimer grabPage;
    grabPage.setSingleShot(true);
    QObject::connect(&grabPage, &QTimer::timeout, [&] {
        QDialog* window = sheet.Sheet().Window();
        if (!window)
            return;
        pageWritten = WriteWindowPng(window, argv[1]);
        platform::ui::FindControl<QListWidget>(*window, 1010)->setCurrentRow(0); // "[off] imap..."
        grabDialog.start(300);
        platform::ui::FindControl<QPushButton>(*window, 1012)->click();
        if (argc >= 4) {
            sheet.Sheet().SetActivePage(4);
            dialogFile = argv[3];
            written = &timeDialogWritten;
            grabDialog.start(300);
            platform::ui::FindControl<QPushButton>(*window, 1018)->click();
        }
        if (argc == 5) {
            sheet.Sheet().SetActivePage(1);
            dialogFile = argv[4];
            written = &domainDialogWritten;
            grabDialog.start(300);
            platform::ui::FindControl<QPushButton>(*window, 1015)->click();
        }
        window->done(platform::ui::kIdCancel);
    });
    QTimer showPage;
    showPage.setSingleShot(true);
    QObject::connect(&showPage, &QTimer::timeout, [&] {
        sheet.Sheet().SetActivePage(1);
        grabPage.start(300);
    });
    showPage.start(200);
    sheet.DoModal();
    if (!pageWritten || !dialogWritten || !timeDialogWritten || !domainDialogWritten) {
        std::fprintf(stderr, "could not write %s and %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
