// ZelmorAdmin: one copy per user; the whole command line names a host to
// connect to; the main window runs until it is closed.

#include "ZelmorAdmin/AdminText.h"
#include "ZelmorAdmin/CZelmorAdminDlg.h"
#include "ZelmorAdmin/cSingleInstance.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    cSingleInstance instance;
    if (!instance.Claim()) {
        platform::ui::ShowMessageBox(nullptr, AdminText(AdminTextId::AlreadyRunning), "ZelmorAdmin");
        return 0;
    }
    AdminWindowOptions options;
    for (int i = 1; i < argc; ++i)
        options.presetHost += (i > 1 ? " " : "") + std::string(argv[i]);
    CZelmorAdminDlg window(std::move(options));
    instance.OnShowRequest([&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.exec();
    return 0;
}
