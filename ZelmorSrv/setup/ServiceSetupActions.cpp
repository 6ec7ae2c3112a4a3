#include "ZelmorSrv/setup/ServiceSetupActions.h"

#include "ZelmorSrv/host/RunModes.h"
#include "common/ktFormat.h"
#include "platform/paths/Paths.h"
#include "platform/service/ServiceManager.h"
#include "platform/ui/MessageBox.h"

#include <cstdlib>

using platform::ui::MessageIcon;

namespace {

void Show(QWidget* owner, const std::string& text, TextId caption, MessageIcon icon)
{
    platform::ui::ShowMessageBox(owner, text, FormatResourceString(caption), icon);
}

std::string Text(TextId id)
{
    return FormatResourceString(id);
}

// A text that the design shows alone, with why on a line of its own.
std::string WithReason(TextId id, const std::string& reason)
{
    return reason.empty() ? Text(id) : Text(id) + "\n" + reason;
}

} // namespace

platform::ServiceUnitFolders SetupServiceFolders()
{
    // This program runs beside the service program.
    const std::string program = platform::ProgramBeside(kServiceProgramName);
    const char* machine = std::getenv("ZELMOR_MACHINE_DIR");
    return {program, platform::ProgramDir(), machine != nullptr ? platform::MachineDir() : std::string()};
}

void InstallAndStartService(QWidget* owner, const platform::ServiceUnitFolders& folders)
{
    std::string error;
    if (!platform::OpenServiceManager(error)) {
        Show(owner, Text(TextId::OpenManagerFailed) + error, TextId::Failure, MessageIcon::Error);
        return;
    }
    if (platform::CreateService(folders, error) == platform::CreateOutcome::Failed)
        Show(owner, Text(TextId::CreateServiceFailed) + error, TextId::Failure, MessageIcon::Error);
    if (error.clear(); !platform::ServiceExists(error)) {
        Show(owner, Text(TextId::OpenServiceFailed), TextId::Failure, MessageIcon::Error);
        return;
    }
    switch (platform::StartService(folders, error)) {
    case platform::StartOutcome::Started:
        Show(owner, Text(TextId::ServiceStartedSuccessfully), TextId::Success, MessageIcon::Information);
        break;
    case platform::StartOutcome::AlreadyRunning:
        Show(owner, Text(TextId::ServiceAlreadyRunning), TextId::Warning, MessageIcon::Warning);
        break;
    case platform::StartOutcome::Failed:
        Show(owner, WithReason(TextId::StartServiceFailed, error), TextId::Failure, MessageIcon::Error);
        break;
    }
}

void StopAndRemoveService(QWidget* owner)
{
    std::string error;
    if (!platform::OpenServiceManager(error)) {
        Show(owner, Text(TextId::OpenManagerFailed) + error, TextId::Failure, MessageIcon::Error);
        return;
    }
    if (!platform::ServiceExists(error)) {
        Show(owner, Text(TextId::OpenServiceFailed) + error, TextId::Failure, MessageIcon::Error);
        return;
    }
    if (platform::StopService(error) == platform::StopOutcome::StillRunning)
        Show(owner, WithReason(TextId::StopServiceFailed, error), TextId::Failure, MessageIcon::Error);
    error.clear();
    if (platform::DeleteService(error))
        Show(owner, Text(TextId::ServiceRemoved), TextId::Success, MessageIcon::Information);
    else
        Show(owner, Text(TextId::RemoveServiceFailed) + error, TextId::Failure, MessageIcon::Error);
}
