// Shows the configuration sheet with sample settings (both feature flags set,
// so every tab is there) on the screen the platform gives, and writes the
// sheet's window to the PNG file named on the command line.

#include "configui/ConfigurationSheet.h"
#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    Zelmor_Configuration settings;
    settings.enable = true;
    settings.KelsworthDataFilePresent = true;
    SheetValues values = SheetValues::CopyIn(settings);
    ConfigurationSheet sheet(values);
    bool written = false;
    QTimer grab;
    grab.setSingleShot(true);
    QObject::connect(&grab, &QTimer::timeout, [&] {
        QDialog* window = sheet.Sheet().Window();
        written = window && window->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        if (window)
            window->done(platform::ui::kIdCancel);
    });
    grab.start(500);
    sheet.DoModal();
    if (!written) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
