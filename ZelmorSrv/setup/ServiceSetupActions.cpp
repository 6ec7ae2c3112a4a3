/*
 * Runs the set-up dialog's two service actions against the platform service manager and reports
 * each outcome in a message box owned by `owner`. Both actions open the manager first and then act
 * on the service. Each failure becomes a Failure box whose text is the resource text followed by
 * the platform's reason. Install goes ahead only with known folders, and the same folders are
 * given to both creation and start.
 */
#include "ZelmorSrv/setup/ServiceSetupActions.h"

#include "common/ktFormat.h"
#include "platform/service/ServiceManager.h"
#include "platform/ui/MessageBox.h"

using platform::ui::MessageIcon;

namespace {

// The caption is given as a text id and resolved here, so each call site names its title by id.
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
    // Example: with reason "timed out" the box shows the text, a line break, then "timed out". An
    // empty reason leaves the text as it is, with no trailing line break.
    return reason.empty() ? Text(id) : Text(id) + "\n" + reason;
}

} // namespace

void InstallAndStartService(QWidget* owner, const SetupFolders& found)
{
    // A failed folder look-up stops before the manager is opened. Its reason follows the failure
    // text directly.
    if (!found) {
        Show(owner, Text(TextId::CreateServiceFailed) + found.error().text, TextId::Failure, MessageIcon::Error);
        return;
    }
    const platform::ServiceUnitFolders& folders = *found;
    if (const platform::ServiceStatus opened = platform::OpenServiceManager(); !opened) {
        Show(owner, Text(TextId::OpenManagerFailed) + opened.text, TextId::Failure, MessageIcon::Error);
        return;
    }
    // A failed creation is shown but does not stop the action. The existence check below decides
    // whether a service, for instance one already installed, can still be started.
    if (const auto created = platform::CreateService(folders); !created)
        Show(owner, Text(TextId::CreateServiceFailed) + created.error().text, TextId::Failure, MessageIcon::Error);
    if (!platform::ServiceExists()) {
        Show(owner, Text(TextId::OpenServiceFailed), TextId::Failure, MessageIcon::Error);
        return;
    }
    // Three outcomes: an error with its reason on its own line, already running (Warning box), or
    // started (Information box).
    const auto started = platform::StartService(folders);
    if (!started)
        Show(owner, WithReason(TextId::StartServiceFailed, started.error().text), TextId::Failure, MessageIcon::Error);
    else if (*started == platform::StartOutcome::AlreadyRunning)
        Show(owner, Text(TextId::ServiceAlreadyRunning), TextId::Warning, MessageIcon::Warning);
    else
        Show(owner, Text(TextId::ServiceStartedSuccessfully), TextId::Success, MessageIcon::Information);
}

void StopAndRemoveService(QWidget* owner)
{
    if (const platform::ServiceStatus opened = platform::OpenServiceManager(); !opened) {
        Show(owner, Text(TextId::OpenManagerFailed) + opened.text, TextId::Failure, MessageIcon::Error);
        return;
    }
    // Unlike the install path, here the existence check's reason is appended to the text.
    if (const platform::ServiceStatus exists = platform::ServiceExists(); !exists) {
        Show(owner, Text(TextId::OpenServiceFailed) + exists.text, TextId::Failure, MessageIcon::Error);
        return;
    }
    // A failed stop is shown and deletion is still tried, so two boxes can appear one after the
    // other.
    if (const auto stopped = platform::StopService(); !stopped)
        Show(owner, WithReason(TextId::StopServiceFailed, stopped.error().text), TextId::Failure, MessageIcon::Error);
    if (const auto deleted = platform::DeleteService(); deleted)
        Show(owner, Text(TextId::ServiceRemoved), TextId::Success, MessageIcon::Information);
    else
        Show(owner, Text(TextId::RemoveServiceFailed) + deleted.error().text, TextId::Failure, MessageIcon::Error);
}
