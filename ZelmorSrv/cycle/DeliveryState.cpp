/*
 * Reads and writes the blank-separated words of a queued mail's reserved text. Of splits
 * m_Reserved on whitespace and sorts each word by its prefix into a field, keeping any other word
 * in foreign; StoreIn writes foreign words first, then the known ones in a fixed order, and
 * replaces the whole text.
 */
#include "ZelmorSrv/cycle/DeliveryState.h"

#include "message/cMessage.h"

#include <charconv>
#include <sstream>
#include <string_view>

namespace {

constexpr std::string_view kMade = "made";
constexpr std::string_view kRerouted = "rerouted";
constexpr std::string_view kRefused = "refused=";
constexpr std::string_view kDone = "done=";
constexpr std::string_view kText = "text=";
constexpr std::string_view kHeader = "header=";

} // namespace

DeliveryState DeliveryState::Of(const cMessage& message)
{
    DeliveryState state;
    if (message.m_Reserved.empty())
        return state; // most mail: read for every hand-over
    std::istringstream words(message.m_Reserved);
    std::string word;
    while (words >> word) {
        // A negative count ("refused=-1") or one with no digits falls through to the later tests
        // and ends up foreign; "refused=3x" still gives 3, since from_chars stops at the first
        // non-digit.
        int count = 0;
        if (word == kMade) {
            state.made = true;
        } else if (word == kRerouted) {
            state.rerouted = true;
        } else if (word.starts_with(kRefused) &&
                   std::from_chars(word.data() + kRefused.size(), word.data() + word.size(), count).ec == std::errc() &&
                   count >= 0) {
            state.refusedCycles = count;
        } else if (word.starts_with(kDone) && word.size() > kDone.size()) {
            // A bare "done=" is kept as foreign, not as an empty recipient; repeated done words
            // each add a recipient, duplicates included.
            state.done.push_back(word.substr(kDone.size()));
        } else if (word.starts_with(kText) && word.size() > kText.size()) {
            // A later text= or header= word replaces an earlier one: the last one read wins.
            state.text = word.substr(kText.size());
        } else if (word.starts_with(kHeader) && word.size() > kHeader.size()) {
            state.header = word.substr(kHeader.size());
        } else {
            state.foreign.push_back(word);
        }
    }
    return state;
}

void DeliveryState::StoreIn(cMessage& message) const
{
    std::string words;
    const auto add = [&words](std::string_view word) {
        if (!words.empty())
            words += ' ';
        words += word;
    };
    for (const std::string& word : foreign)
        add(word);
    if (made)
        add(kMade);
    if (rerouted)
        add(kRerouted);
    // A count of zero writes no word, so a state with nothing set stores an empty text.
    if (refusedCycles > 0)
        add(std::string(kRefused) + std::to_string(refusedCycles));
    for (const std::string& recipient : done)
        add(std::string(kDone) + recipient);
    if (!text.empty())
        add(std::string(kText) + text);
    if (!header.empty())
        add(std::string(kHeader) + header);
    message.m_Reserved = words;
}
