// Shows the main window connected to a running service on the screen the
// platform gives, runs a mail cycle, and writes the window to the first PNG
// file; then opens the configuration sheet on the fetched settings and
// writes it to the second. The service's certificate is trusted as shown.
//   AdminScreenshot HOST PASSWORD WINDOW.png SHEET.png
// With --changed, another certificate is trusted for HOST: the real warning
// box is written to the first file, its default button is pressed, and the
// window (not connected, Reconnect offered) is written to the second.
//   AdminScreenshot --changed HOST PASSWORD WARNING.png WINDOW.png
// With --refused, the sheet gets a new Postmaster and a relative archive
// folder and OK; the refusal (the sheet's check, the same as the service's)
// is printed, and the sheet that opens again is written, on its Archive tab,
// to SHEET.png and cancelled.
//   AdminScreenshot --refused HOST PASSWORD SHEET.png
// The service is reached on the administration port that ZELMOR_ADMIN_PORT
// names (as the service reads it), else on the fixed one; no discovery port
// is taken.

#include "ZelmorAdmin/CHistoryEdit.h"
#include "ZelmorAdmin/CZelmorAdminDlg.h"
#include "ZelmorAdmin/TrustStore.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// The options for the service at `host`, its trust kept in `trustName`.
AdminWindowOptions OptionsFor(const std::string& host, const char* trustName)
{
    AdminWindowOptions options;
    options.presetHost = host;
    options.trustFile = (std::filesystem::temp_directory_path() / trustName).string();
    options.findLocalService = false;
    options.answerPort = 0;
    if (const char* port = std::getenv("ZELMOR_ADMIN_PORT"); port != nullptr && *port != '\0')
        options.adminPort = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
    return options;
}

// Runs the window modally; it is rejected if the steps have not ended it in time.
void ExecWithin(QDialog& window, int milliseconds)
{
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &window, &QDialog::reject);
    giveUp.start(milliseconds);
    window.exec();
}

class TrustEverything : public platform::ui::MessageBoxService {
public:
    int Show(QWidget*, const std::string& text, const std::string&, platform::ui::MessageIcon,
             platform::ui::MessageButtons) override
    {
        std::printf("box: %s\n", text.c_str());
        return platform::ui::kResultYes;
    }
};

// The --changed run; returns the exit code.
int ShowChangedCertificate(const std::string& host, const std::string& password, const QString& warningFile,
                           const QString& windowFile)
{
    AdminWindowOptions options = OptionsFor(host, "zelmor-screenshot-changed-trust");
    std::string error;
    if (!TrustStore(options.trustFile)
             .Remember(
                 host,
                 "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF",
                 error))
        return 1;
    CZelmorAdminDlg window(options);
    window.m_AskPassword = [password](const std::string&) { return std::optional<std::string>(password); };
    bool warningWritten = false;
    bool windowWritten = false;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (!warningWritten) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            warningWritten = box->grab().save(warningFile, "PNG");
            std::printf("default button: %s\n", box->defaultButton()->text().toStdString().c_str());
            box->defaultButton()->click(); // as Enter would
            return;
        }
        if (window.CurrentLink() != CZelmorAdminDlg::Link::None)
            return;
        windowWritten = window.grab().save(windowFile, "PNG");
        std::printf("state: %s\n", window.StateText().c_str());
        step.stop();
        window.accept();
    });
    step.start(200);
    ExecWithin(window, 60000);
    return warningWritten && windowWritten ? 0 : 1;
}

void ShowTab(QDialog& sheet, const char* caption)
{
    auto& tabs = *sheet.findChild<QTabWidget*>();
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i) == caption)
            tabs.setCurrentIndex(i);
}

// The --refused run; returns the exit code.
int ShowReopenedSheet(const std::string& host, const std::string& password, const QString& sheetFile)
{
    TrustEverything boxes;
    platform::ui::SetMessageBoxService(&boxes);
    AdminWindowOptions options = OptionsFor(host, "zelmor-screenshot-trust");
    CZelmorAdminDlg window(options);
    window.m_AskPassword = [password](const std::string&) { return std::optional<std::string>(password); };
    int sheets = 0;
    bool written = false;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        if (window.CurrentLink() != CZelmorAdminDlg::Link::Remote)
            return;
        if (sheets == 0 && !window.ExchangeRunning()) {
            window.findChild<QPushButton*>("ConfigureButton")->click();
            return;
        }
        auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (sheet == nullptr || sheet->windowTitle() != "Zelmor Configuration")
            return;
        ++sheets;
        if (sheets == 1) {
            ShowTab(*sheet, "General");
            platform::ui::FindControl<QLineEdit>(*sheet, 1011)->setText("admin@firma.example");
            ShowTab(*sheet, "Archive");
            platform::ui::FindControl<QLineEdit>(*sheet, 1100)->setText("archive-rel");
            sheet->findChild<QPushButton*>("IDOK")->click();
            return;
        }
        ShowTab(*sheet, "Archive");
        written = sheet->grab().save(sheetFile, "PNG");
        ShowTab(*sheet, "General");
        std::printf("postmaster shown again: %s\n",
                    platform::ui::FindControl<QLineEdit>(*sheet, 1011)->text().toStdString().c_str());
        sheet->findChild<QPushButton*>("IDCANCEL")->click();
        step.stop();
        window.accept();
    });
    step.start(200);
    ExecWithin(window, 60000);
    platform::ui::SetMessageBoxService(nullptr);
    return written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--refused") {
        QApplication application(argc, argv);
        return ShowReopenedSheet(argv[2], argv[3], QString::fromLocal8Bit(argv[4]));
    }
    if (argc == 6 && std::string(argv[1]) == "--changed") {
        QApplication application(argc, argv);
        return ShowChangedCertificate(argv[2], argv[3], QString::fromLocal8Bit(argv[4]),
                                      QString::fromLocal8Bit(argv[5]));
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s HOST PASSWORD WINDOW.png SHEET.png\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    TrustEverything boxes;
    platform::ui::SetMessageBoxService(&boxes);
    AdminWindowOptions options = OptionsFor(argv[1], "zelmor-screenshot-trust");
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
    ExecWithin(window, 60000);
    platform::ui::SetMessageBoxService(nullptr);
    if (!windowWritten || !sheetWritten) {
        std::fprintf(stderr, "could not write the screenshots\n");
        return 1;
    }
    return 0;
}
