// zelmor-setup: the set-up mode of the service ("ZelmorSrv -menu" runs it).
// A program of its own, so that only it loads the GUI libraries.

#include "ZelmorSrv/host/RunModes.h"
#include "ZelmorSrv/setup/ServiceSetup.h"

int main(int argc, char** argv)
{
    if (!CheckProgramFolder())
        return 1;
    return RunSetupMode(argc, argv);
}
