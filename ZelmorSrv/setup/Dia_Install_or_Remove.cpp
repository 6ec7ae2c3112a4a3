/*
 * Builds the set-up dialog from its generated form and connects buttons 1001 to 1004 to the four
 * handlers through a table of member pointers. Install and remove pass the dialog window to the
 * service actions, configure edits the settings object held by reference, and password opens the
 * password dialog modally over this one.
 */
#include "ZelmorSrv/setup/Dia_Install_or_Remove.h"

#include "ZelmorSrv/setup/Dia_AdminPassword.h"
#include "ZelmorSrv/setup/ServiceSetupActions.h"
#include "configui/ConfigurationSheet.h"
#include "platform/ui/Controls.h"
#include "ui_110_Dia_Install_or_Remove.h"

#include <QPushButton>

void Dia_Install_or_Remove::CreateControls(QDialog& window)
{
    Ui::Dia_Install_or_Remove().setupUi(&window);
    const std::pair<int, void (Dia_Install_or_Remove::*)()> handlers[] = {
        {1001, &Dia_Install_or_Remove::OnInstall},
        {1002, &Dia_Install_or_Remove::OnRemove},
        {1003, &Dia_Install_or_Remove::OnConfigure},
        {1004, &Dia_Install_or_Remove::OnPassword},
    };
    // Each lambda copies its member pointer and calls it on this; the connection's context is
    // `window`, so it ends when the window goes.
    for (const auto& [id, handler] : handlers)
        QObject::connect(platform::ui::FindControl<QPushButton>(window, id), &QPushButton::clicked, &window,
                         [this, h = handler] { (this->*h)(); });
}

void Dia_Install_or_Remove::OnInstall()
{
    InstallAndStartService(Window(), ThisServiceFolders());
}

void Dia_Install_or_Remove::OnRemove()
{
    StopAndRemoveService(Window());
}

void Dia_Install_or_Remove::OnConfigure()
{
    EditConfigurationInSetupMode(m_Settings);
}

void Dia_Install_or_Remove::OnPassword()
{
    Dia_AdminPassword(Window()).DoModal();
}
