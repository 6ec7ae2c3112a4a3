/*
 * Formats a text from the administration string table with printf-style arguments, with an empty
 * result for an unknown id.
 */
#include "ZelmorAdmin/AdminText.h"

#include "common/ktFormat.h"
#include "resources/AdminStringTable.h"

#include <cstdarg>
#include <cstdio>

std::string AdminText(AdminTextId id, ...)
{
    const char* format = resources::LookupAdminString(id);
    if (format == nullptr)
        return {};
    char buffer[kMaxFormattedLength + 1] = {};
    va_list args;
    va_start(args, id);
    // vsnprintf truncates to the buffer size and keeps it terminated, so at most
    // kMaxFormattedLength bytes are returned.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}
