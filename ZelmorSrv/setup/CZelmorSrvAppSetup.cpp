// The set-up mode's part of the application object: it needs the dialogs, so
// it lives with them.

#include "ZelmorSrv/host/CZelmorSrvApp.h"
#include "ZelmorSrv/setup/Dia_Install_or_Remove.h"
#include "config/SettingsTable.h"

void CZelmorSrvApp::RunSetupDialog()
{
    PrepareProgramFolder();
    StartVirusEngine();
    // The settings are not loaded in this mode: an engine that did not load
    // leaves the stored version as it was instead of blanking it.
    if (!AV_Current_Version.empty())
        StoreSetting(&Zelmor_Configuration::AV_Current_Version, *this);
    Dia_Install_or_Remove(*this).DoModal();
}
