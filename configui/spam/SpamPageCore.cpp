/*
 * Builds the texts of a word-list row from its bracketed label, and changes a zone by removing it
 * and appending it again.
 */
#include "configui/spam/SpamPageCore.h"

#include "common/ktText.h"
#include "configui/ListOperations.h"

namespace {

std::string BeforeBracket(const std::string& label)
{
    const std::size_t bracket = label.find('[');
    // Without "[" nothing is kept, so "Sender" with 2 entries gives "[2]".
    return bracket == std::string::npos ? std::string() : label.substr(0, bracket);
}

} // namespace

std::string CountLabelText(const std::string& label, std::size_t count)
{
    return BeforeBracket(label) + "[" + std::to_string(count) + "]";
}

std::string WordListTitle(const std::string& label)
{
    return std::string(TrimWhiteSpace(BeforeBracket(label)));
}

bool ChangeZone(std::vector<Spamserver_Properties>& zones, int position, const std::string& name)
{
    if (!RemoveListEntry(zones, position))
        return false;
    // Only the name is given; the record's other fields take their defaults.
    zones.push_back(Spamserver_Properties{name});
    return true;
}
