// The application object's part of the administration endpoints: opening
// and closing them at start-up and shutdown, and sending the configuration
// text to an administrator.

#include "ZelmorSrv/host/AdminEndpoints.h"
#include "ZelmorSrv/host/AdminPassword.h"
#include "ZelmorSrv/host/CZelmorSrvApp.h"
#include "ZelmorSrv/host/ktSocket_Viewer.h"
#include "common/SourceAddress.h"
#include "platform/paths/Paths.h"

void CZelmorSrvApp::OpenAdministrationSockets()
{
    AdminEndpointSettings settings = AdminEndpointSettings::FromEnvironment();
    settings.bindAddress = SourceBindAddress(Internal_source_IP);
    settings.certificateFolder = platform::MachineDir();
    settings.viewer.passwordHash = &StoredAdminPasswordHash;
    settings.viewer.history = [this] { return m_LogPipes.History(); };
    m_pAdmin = std::make_unique<AdminEndpoints>(static_cast<Dialog_with_Logfile_and_Trigger&>(*this));
    m_pAdmin->Open(std::move(settings));
}

void CZelmorSrvApp::CloseAdministrationSockets()
{
    m_pAdmin.reset();
}

bool CZelmorSrvApp::SendConfigText(ktSocket_Viewer& connection)
{
    if (connection.GetState() != ktSocket_Viewer::State::Serving)
        return false;
    LoadSettings();
    return connection.Deliver(ConfigToText());
}
