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

// The display settings Qt was given, as "NAME=value, ...".
std::string DisplaySettings()
{
    std::string settings;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!EnvironmentSet(name))
            continue;
        if (!settings.empty())
            settings += ", ";
        settings += std::string(name) + "=" + std::getenv(name);
    }
    return settings;
}

QtMessageHandler g_QtMessages = nullptr;

// While the Qt application starts: Qt ends the process (abort, exit code 134)
// when no platform plugin can reach its display, with advice to reinstall.
// That is said as what it is, and the mode ends with kExitNoDisplay. Qt's
// other messages pass on unchanged.
void SetupStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        g_QtMessages(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", FormatResourceString(TextId::DisplayUnreachable, DisplaySettings().c_str()).c_str());
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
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
    g_QtMessages = qInstallMessageHandler(SetupStartMessages);
    QApplication application(
        qtArgc, const_cast<char**>(argv)); // NOLINT(cppcoreguidelines-pro-type-const-cast): Qt keeps argv as it is
    qInstallMessageHandler(g_QtMessages);
    ServiceControl control(true);
    LogPipeServer logPipes;
    CZelmorSrvApp app(control, logPipes);
    ShowServiceSetup(app);
    return 0;
}
