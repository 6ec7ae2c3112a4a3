// ZelmorSrv: the mail connector service. See host/RunModes.h for the run modes.

#include "ZelmorSrv/host/RunModes.h"

int main(int argc, char** argv)
{
    return RunZelmorSrv(argc, argv);
}
