#include "ZelmorSrv/setup/ServiceSetup.h"

#include "ZelmorSrv/host/CZelmorSrvApp.h"
#include "ZelmorSrv/host/LogPipeServer.h"
#include "ZelmorSrv/host/ServiceControl.h"
#include "common/ktFormat.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool EnvironmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

std::string SetupDisplayProblem()
{
    // A platform chosen on purpose (offscreen, vnc, ...) needs no display.
    if (EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY"))
        return {};
    return FormatResourceString(TextId::NoDisplay);
}

void ShowServiceSetup(CZelmorSrvApp& app)
{
    app.RunSetupDialog();
}

int RunSetupMode(int argc, const char* const* argv)
{
    if (const std::string problem = SetupDisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return kExitNoDisplay;
    }
    int qtArgc = argc;
    QApplication application(
        qtArgc, const_cast<char**>(argv)); // NOLINT(cppcoreguidelines-pro-type-const-cast): Qt keeps argv as it is
    ServiceControl control(true);
    LogPipeServer logPipes;
    CZelmorSrvApp app(control, logPipes);
    ShowServiceSetup(app);
    return 0;
}
