// Shows the set-up dialog of the service program on the screen the platform
// gives and writes its window to the PNG file named on the command line:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/tests/ZelmorSrv_setup_screenshot setup.png

#include "ZelmorSrv/setup/Dia_Install_or_Remove.h"
#include "config/Zelmor_Configuration.h"

#include <QApplication>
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
    Dia_Install_or_Remove dialog(settings);
    bool written = false;
    QTimer grab;
    grab.setSingleShot(true);
    QObject::connect(&grab, &QTimer::timeout, [&] {
        QDialog* window = dialog.Window();
        written = window && window->grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
        if (window)
            window->done(platform::ui::kIdCancel);
    });
    grab.start(700);
    dialog.DoModal();
    if (!written) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
