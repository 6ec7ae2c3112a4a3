#pragma once
// The set-up mode ("ZelmorSrv -menu", which runs the program zelmor-setup):
// the dialog "Zelmor service installation" (Dia_Install_or_Remove) from which
// the administrator installs and starts the service, stops and removes it,
// edits the settings in the configuration sheet and sets the administration
// password. The service does
// not run in this process; the dialog talks to the service manager
// (platform/service/ServiceManager.h) and the settings store.
//
// The dialog needs a display: without one (no DISPLAY or WAYLAND_DISPLAY, and
// no QT_QPA_PLATFORM naming another platform) the mode says so and ends with
// exit code 1 instead of failing inside Qt; so does a display that is named
// but cannot be reached (or a platform that cannot start).
//
// Threads: the program's main thread, which runs the dialog.

#include <string>

class CZelmorSrvApp;

inline constexpr int kExitNoDisplay = 1;

// Why no dialog can be shown here; "" when a display is there.
std::string SetupDisplayProblem();

// Runs CZelmorSrvApp::RunSetupDialog on the application object.
void ShowServiceSetup(CZelmorSrvApp& app);

// The whole mode: checks the display, makes the application object and the
// Qt application, runs the dialog; the exit code.
int RunSetupMode(int argc, const char* const* argv);
