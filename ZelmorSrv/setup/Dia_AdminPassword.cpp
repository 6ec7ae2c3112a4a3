/*
 * Builds the administration password dialog from its generated form. On OK it compares the two
 * entries read from controls 5401 and 5402, then hands the password to StoreAdminPassword. A
 * mismatch or a failed store shows a message and returns without EndDialog, so the dialog stays
 * open; only success closes it with kIdOk.
 */
#include "ZelmorSrv/setup/Dia_AdminPassword.h"

#include "ZelmorSrv/host/AdminPassword.h"
#include "common/ktFormat.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"
#include "ui_5400_Dia_AdminPassword.h"

#include <QLineEdit>

using platform::ui::MessageIcon;

namespace {

// Control ids of the two line edits in the generated form.
constexpr int kPasswordEdit = 5401;
constexpr int kRepeatEdit = 5402;

} // namespace

void Dia_AdminPassword::CreateControls(QDialog& window)
{
    Ui::Dia_AdminPassword().setupUi(&window);
}

void Dia_AdminPassword::OnOK()
{
    QWidget& window = *Window();
    const std::string password = platform::ui::FindControl<QLineEdit>(window, kPasswordEdit)->text().toStdString();
    const std::string repeated = platform::ui::FindControl<QLineEdit>(window, kRepeatEdit)->text().toStdString();
    if (password != repeated) {
        platform::ui::ShowMessageBox(&window, FormatResourceString(TextId::PasswordsDiffer),
                                     FormatResourceString(TextId::Failure), MessageIcon::Warning);
        return;
    }
    // `error` is filled by the store and shown inside the failure message.
    if (std::string error; !StoreAdminPassword(password, error)) {
        platform::ui::ShowMessageBox(&window, FormatResourceString(TextId::PasswordNotSet, error.c_str()),
                                     FormatResourceString(TextId::Failure), MessageIcon::Error);
        return;
    }
    platform::ui::ShowMessageBox(&window, FormatResourceString(TextId::PasswordSet),
                                 FormatResourceString(TextId::Success), MessageIcon::Information);
    EndDialog(platform::ui::kIdOk);
}
