#include "common/ktLineFraming.h"

#include <algorithm>
#include <cstring>

namespace {

// Hands each complete line of `text` to `take` (as its start and length);
// returns where the text after the last complete line begins. Line ends are
// found with memchr: an LF ends a line when a CR stands before it.
template <typename Take> std::size_t CutLines(std::string_view text, Take&& take)
{
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t begin = 0;
    for (std::size_t from = 0; from < size;) {
        const void* found = std::memchr(data + from, '\n', size - from);
        if (found == nullptr)
            break;
        const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        from = lf + 1;
        if (lf == 0 || data[lf - 1] != '\r')
            continue; // a lone LF stays in its line
        take(data + begin, lf + 1 - begin);
        begin = lf + 1;
    }
    return begin;
}

// Where the first CR LF pair of `pending` followed by `received` ends, counted
// in `received`; npos when there is none. `pending` holds no pair itself.
std::size_t FirstPairEnd(const std::string& pending, std::string_view received)
{
    if (!pending.empty() && pending.back() == '\r' && !received.empty() && received.front() == '\n')
        return 1;
    const std::size_t pair = received.find("\r\n");
    return pair == std::string_view::npos ? pair : pair + 2;
}

// FrameReceivedLines for a sink of lines: `take` receives each line (start, length).
template <typename Take>
bool Frame(std::string& pending, std::string_view received, Take&& take, std::size_t maxPending)
{
    std::string cleaned;
    if (!received.empty() && std::memchr(received.data(), '\0', received.size()) != nullptr) {
        cleaned.assign(received);
        std::replace(cleaned.begin(), cleaned.end(), '\0', ' ');
        received = cleaned;
    }
    if (!pending.empty()) {
        // Nothing of the pending text is a line until a CR LF pair arrives:
        // complete it up to the first pair, then frame the rest in place.
        const std::size_t pairEnd = FirstPairEnd(pending, received);
        if (pairEnd == std::string_view::npos) {
            pending.append(received);
            return pending.size() <= maxPending;
        }
        pending.append(received.substr(0, pairEnd));
        received.remove_prefix(pairEnd);
        CutLines(pending, take); // takes it all: it ends with the pair
        pending.clear();
    }
    pending.assign(received.substr(CutLines(received, take)));
    return pending.size() <= maxPending;
}

} // namespace

bool FrameReceivedLines(std::string& pending, std::string_view received, std::vector<std::string>& lines,
                        std::size_t maxPending)
{
    return Frame(
        pending, received, [&lines](const char* start, std::size_t length) { lines.emplace_back(start, length); },
        maxPending);
}

bool FrameReceivedLines(std::string& pending, std::string_view received, ktLineQueue& lines, std::size_t maxPending)
{
    return Frame(
        pending, received,
        [&lines](const char* start, std::size_t length) { lines.push_back(std::string_view(start, length)); },
        maxPending);
}

std::size_t CountReceivedLines(const std::string& pending, std::string_view received)
{
    std::size_t count = 0;
    const auto countLine = [&count](const char*, std::size_t) { ++count; };
    if (!pending.empty()) {
        const std::size_t pairEnd = FirstPairEnd(pending, received);
        if (pairEnd == std::string_view::npos)
            return 0;
        CutLines(pending + std::string(received.substr(0, pairEnd)), countLine);
        received.remove_prefix(pairEnd);
    }
    CutLines(received, countLine);
    return count;
}
