// Shows the main window connected to a running service on the screen the
// platform gives, runs a mail cycle, and writes the window to the first PNG
// file; then opens the configuration sheet on the fetched settings and
// writes it to the second. The service's certificate is trusted as shown.
//   AdminScreenshot HOST PASSWORD WINDOW.png SHEET.png

#include "ZelmorAdmin/CHistoryEdit.h"
#include "ZelmorAdmin/CZelmorAdminDlg.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>

namespace {

class TrustEverything : public platform::ui::MessageBoxService {
public:
    int Show(QWidget*, const std::string& text, const std::string&, platform::ui::MessageIcon,
             platform::ui::MessageButtons) override
    {
        std::printf("box: %s\n", text.c_str());
        return platform::ui::kResultYes;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PASSWORD WINDOW.png SHEET.png\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    TrustEverything boxes;
    platform::ui::SetMessageBoxService(&boxes);
    AdminWindowOptions options;
    options.presetHost = argv[1];
    options.trustFile = (std::filesystem::temp_directory_path() / "zelmor-screenshot-trust").string();
    options.findLocalService = false;
    CZelmorAdminDlg window(options);
    const std::string password = argv[2];
    window.m_AskPassword = [password](const std::string&) { return std::optional<std::string>(password); };

    bool windowWritten = false;
    bool sheetWritten = false;
    bool triggered = false;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (window.CurrentLink() != CZelmorAdminDlg::Link::Remote)
            return;
        if (!triggered) {
            triggered = true;
            window.findChild<QPushButton*>("TriggerButton")->click();
            return;
        }
        if (!windowWritten) {
            if (!window.LogEdit().toPlainText().contains("Mail cycle ended"))
                return;
            window.ServerList().setFocus();
            windowWritten = window.grab().save(QString::fromLocal8Bit(argv[3]), "PNG");
            window.findChild<QPushButton*>("ConfigureButton")->click();
            return;
        }
        auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (sheet == nullptr || sheet->windowTitle() != "Zelmor Configuration")
            return;
        sheetWritten = sheet->grab().save(QString::fromLocal8Bit(argv[4]), "PNG");
        sheet->findChild<QPushButton*>("IDCANCEL")->click();
        step.stop();
        window.accept();
    });
    step.start(200);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &window, &QDialog::reject);
    giveUp.start(60000);
    window.exec();
    platform::ui::SetMessageBoxService(nullptr);
    if (!windowWritten || !sheetWritten) {
        std::fprintf(stderr, "could not write the screenshots\n");
        return 1;
    }
    return 0;
}
