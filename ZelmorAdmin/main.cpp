// ZelmorAdmin: one copy per user; the whole command line names a host to
// connect to; the main window runs until it is closed.

#include "ZelmorAdmin/AdminText.h"
#include "ZelmorAdmin/CZelmorAdminDlg.h"
#include "ZelmorAdmin/TrustStore.h"
#include "ZelmorAdmin/cSingleInstance.h"
#include "platform/paths/Paths.h"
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
    // The settings name files of the program folder; the trusted
    // certificates live in the user's home. Without either, nothing starts.
    const platform::PathResult trustFile = TrustStore::DefaultPath();
    for (const platform::PathResult& found : {platform::FindProgramDir(), trustFile})
        if (!found) {
            platform::ui::ShowMessageBox(nullptr, AdminText(AdminTextId::CannotStart, found.error().text.c_str()),
                                         "ZelmorAdmin");
            return 1;
        }
    AdminWindowOptions options;
    options.trustFile = *trustFile;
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
