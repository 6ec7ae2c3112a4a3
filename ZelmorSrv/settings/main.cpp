// zelmor-settings: shows and changes the service's settings from a shell.
// See SettingsCommand.h for the commands.

#include "ZelmorSrv/settings/SettingsCommand.h"
#include "platform/paths/Paths.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    // The settings name files of the program folder (rules.txt, the archive).
    if (const platform::PathResult folder = platform::FindProgramDir(); !folder) {
        std::cerr << "zelmor-settings: " << folder.error().text << "\n";
        return 1;
    }
    // A password typed at the terminal is not echoed.
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        if (argc > 1 && std::string(argv[1]) == "add-account")
            std::cerr << "Password: " << std::flush;
    }
    const int code =
        RunSettingsCommand(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return code;
}
