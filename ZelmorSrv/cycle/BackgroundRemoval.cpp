#include "ZelmorSrv/cycle/BackgroundRemoval.h"

#include <unistd.h>

#include <cerrno>

bool DeleteMessageFiles(const std::string& name)
{
    bool gone = true;
    for (const std::string& path : {name, name + ".old"})
        gone = (::unlink(path.c_str()) == 0 || errno == ENOENT) && gone;
    return gone;
}
