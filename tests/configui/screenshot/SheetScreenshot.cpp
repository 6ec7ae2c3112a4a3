// Shows the configuration sheet with sample settings (both feature flags set,
// so every tab is there) on the screen the platform gives, and writes the
// sheet's window to the PNG file named on the command line; a second
// argument names the tab to show (by its caption; the first tab otherwise).

#include "configui/ConfigurationSheet.h"
#include "platform/ui/Dialog.h"
#include "tests/support/WindowGrab.h"

#include <QApplication>
#include <QDialog>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.png [TAB]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    Zelmor_Configuration settings;
    settings.enable = true;
    settings.KelsworthDataFilePresent = true;
    settings.External_source_IP = "Default";
    settings.Internal_source_IP = "Automatic";
    settings.ListLocalAddresses();
    SheetValues values = SheetValues::CopyIn(settings);
    ConfigurationSheet sheet(values);
    // The tab is changed first, so its page is laid out and painted before the grab.
    QTimer showTab;
    showTab.setSingleShot(true);
    QObject::connect(&showTab, &QTimer::timeout, [&] {
        QDialog* window = sheet.Sheet().Window();
        if (!window || argc != 3)
            return;
        const auto* tabs = window->findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QString::fromLocal8Bit(argv[2]))
                sheet.Sheet().SetActivePage(i);
    });
    showTab.start(200);
    return ShowAndGrab(
        argv[1], [&] { return sheet.Sheet().Window(); }, [&] { sheet.DoModal(); });
}
