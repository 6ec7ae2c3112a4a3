/*
 * Builds the reboot dialog's controls from its generated form.
 */
#include "ZelmorSrv/setup/DiaReboot.h"

#include "ui_145_DiaReboot.h"

void DiaReboot::CreateControls(QDialog& window)
{
    Ui::DiaReboot().setupUi(&window);
}
