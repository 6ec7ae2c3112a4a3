// zelmor-service-unit PROGRAM PROGRAM_FOLDER: writes the systemd unit of the
// service (the same text the set-up mode's install writes) to standard
// output. The build runs it for `cmake --install`.

#include "platform/service/ServiceManager.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: zelmor-service-unit PROGRAM PROGRAM_FOLDER\n");
        return 2;
    }
    const auto unit = platform::ServiceUnitText({argv[1], argv[2], {}}, platform::kServiceDescription);
    if (!unit) {
        std::fprintf(stderr, "zelmor-service-unit: a path holds a character that a unit file cannot hold\n");
        return 1;
    }
    std::fputs(unit->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
