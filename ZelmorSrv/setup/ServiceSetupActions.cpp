#include "ZelmorSrv/setup/ServiceSetupActions.h"

#include "common/ktFormat.h"
#include "platform/paths/Paths.h"
#include "platform/service/ServiceManager.h"
#include "platform/ui/MessageBox.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

using platform::ui::MessageIcon;

namespace {

// String-table ids of the texts and captions.
constexpr int kMsgCreateFailed = 3;
constexpr int kCaptionFailure = 4;
constexpr int kMsgOpenFailed = 5;
constexpr int kMsgStarted = 6;
constexpr int kCaptionSuccess = 7;
constexpr int kMsgAlreadyRunning = 8;
constexpr int kCaptionWarning = 9;
constexpr int kMsgStartFailed = 10;
constexpr int kMsgManagerFailed = 11;
constexpr int kMsgStopFailed = 12;
constexpr int kMsgRemoved = 13;
constexpr int kMsgRemoveFailed = 14;

void Show(QWidget* owner, const std::string& text, int caption, MessageIcon icon)
{
    platform::ui::ShowMessageBox(owner, text, FormatResourceString(caption), icon);
}

std::string Text(int id)
{
    return FormatResourceString(id);
}

// A text that the design shows alone, with why on a line of its own.
std::string WithReason(int id, const std::string& reason)
{
    return reason.empty() ? Text(id) : Text(id) + "\n" + reason;
}

} // namespace

platform::ServiceUnitFolders SetupServiceFolders()
{
    std::error_code ec;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const char* machine = std::getenv("ZELMOR_MACHINE_DIR");
    return {program, platform::ProgramDir(), machine != nullptr ? platform::MachineDir() : std::string()};
}

void InstallAndStartService(QWidget* owner, const platform::ServiceUnitFolders& folders)
{
    std::string error;
    if (!platform::OpenServiceManager(error)) {
        Show(owner, Text(kMsgManagerFailed) + error, kCaptionFailure, MessageIcon::Error);
        return;
    }
    if (platform::CreateService(folders, error) == platform::CreateOutcome::Failed)
        Show(owner, Text(kMsgCreateFailed) + error, kCaptionFailure, MessageIcon::Error);
    if (error.clear(); !platform::ServiceExists(error)) {
        Show(owner, Text(kMsgOpenFailed), kCaptionFailure, MessageIcon::Error);
        return;
    }
    switch (platform::StartService(folders, error)) {
    case platform::StartOutcome::Started:
        Show(owner, Text(kMsgStarted), kCaptionSuccess, MessageIcon::Information);
        break;
    case platform::StartOutcome::AlreadyRunning:
        Show(owner, Text(kMsgAlreadyRunning), kCaptionWarning, MessageIcon::Warning);
        break;
    case platform::StartOutcome::Failed:
        Show(owner, WithReason(kMsgStartFailed, error), kCaptionFailure, MessageIcon::Error);
        break;
    }
}

void StopAndRemoveService(QWidget* owner)
{
    std::string error;
    if (!platform::OpenServiceManager(error)) {
        Show(owner, Text(kMsgManagerFailed) + error, kCaptionFailure, MessageIcon::Error);
        return;
    }
    if (!platform::ServiceExists(error)) {
        Show(owner, Text(kMsgOpenFailed) + error, kCaptionFailure, MessageIcon::Error);
        return;
    }
    if (platform::StopService(error) == platform::StopOutcome::StillRunning)
        Show(owner, WithReason(kMsgStopFailed, error), kCaptionFailure, MessageIcon::Error);
    error.clear();
    if (platform::DeleteService(error))
        Show(owner, Text(kMsgRemoved), kCaptionSuccess, MessageIcon::Information);
    else
        Show(owner, Text(kMsgRemoveFailed) + error, kCaptionFailure, MessageIcon::Error);
}
