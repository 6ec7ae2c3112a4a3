#include "common/ktLineFraming.h"

#include <algorithm>

bool FrameReceivedLines(std::string& pending, std::string_view received, std::vector<std::string>& lines,
                        std::size_t maxPending)
{
    const std::size_t oldSize = pending.size();
    pending.append(received);
    std::replace(pending.begin() + static_cast<std::ptrdiff_t>(oldSize), pending.end(), '\0', ' ');

    // The old pending text held no CR LF, so the search for one starts at its last byte.
    std::size_t begin = 0;
    std::size_t pair = pending.find("\r\n", oldSize == 0 ? 0 : oldSize - 1);
    while (pair != std::string::npos) {
        const std::size_t cut = pending.find('\r', begin); // at or before the pair
        std::size_t end = cut + 1;
        if (end < pending.size() && pending[end] == '\n')
            ++end;
        lines.emplace_back(pending, begin, end - begin);
        begin = end;
        if (pair < begin)
            pair = pending.find("\r\n", begin);
    }
    pending.erase(0, begin);
    return pending.size() <= maxPending;
}
