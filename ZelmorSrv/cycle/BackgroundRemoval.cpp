/*
 * Unlinks a message file and its ".old" copy; both are always tried, and a missing file counts as
 * gone.
 */
#include "ZelmorSrv/cycle/BackgroundRemoval.h"

#include "message/MessageStore.h"

#include <unistd.h>

#include <cerrno>

bool DeleteMessageFiles(const std::string& name)
{
    const std::string file = TheMessageStore().PathOf(name);
    bool gone = true;
    for (const std::string& path : {file, file + ".old"})
        gone = (::unlink(path.c_str()) == 0 || errno == ENOENT) && gone;
    return gone;
}
