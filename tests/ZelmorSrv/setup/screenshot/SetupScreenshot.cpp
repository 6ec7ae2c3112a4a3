// Shows the set-up dialog of the service program on the screen the platform
// gives and writes its window to the PNG file named on the command line:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/tests/ZelmorSrv_setup_screenshot setup.png

#include "ZelmorSrv/setup/Dia_Install_or_Remove.h"
#include "config/Zelmor_Configuration.h"
#include "tests/support/WindowGrab.h"

#include <QApplication>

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
    return ShowAndGrab(
        argv[1], [&] { return dialog.Window(); }, [&] { dialog.DoModal(); });
}
