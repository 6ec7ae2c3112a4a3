/*
 * Maps each reaction row to string-table ids and formats them on every call, with nothing cached.
 * Choices and TextOf index the listed ids by stored value. ValueOf searches the accepted ids for
 * the shown text and falls back to the stored value.
 */
#include "configui/exchange/ExchangePageRules.h"

#include "common/ktFormat.h"

#include <vector>

namespace {

// The texts each row lists, value 0 first.
std::vector<TextId> ListedIds(ExchangeReactionRow row)
{
    switch (row) {
    case ExchangeReactionRow::UnknownUser:
        return {TextId::RetryDeliveryChoice, TextId::DeleteEmailChoice, TextId::MoveToBadmailChoice,
                TextId::RerouteChoice};
    case ExchangeReactionRow::Refused:
        return {TextId::RetryDeliveryChoice, TextId::DeleteEmailChoice, TextId::MoveToBadmailChoice};
    case ExchangeReactionRow::NoSender:
        break;
    }
    // A row value outside the enum also reaches this line and gets the NoSender texts.
    return {TextId::UseUnknownSenderChoice, TextId::DeleteEmailChoice, TextId::MoveToBadmailChoice};
}

// The texts a shown text is compared with, value 0 first.
std::vector<TextId> AcceptedIds(ExchangeReactionRow row)
{
    if (row == ExchangeReactionRow::NoSender)
        return ListedIds(row);
    return {TextId::RetryDeliveryChoice, TextId::DeleteEmailChoice, TextId::MoveToBadmailChoice, TextId::RerouteChoice};
}

} // namespace

std::vector<std::string> ExchangePageRules::Choices(ExchangeReactionRow row)
{
    std::vector<std::string> texts;
    for (TextId id : ListedIds(row))
        texts.push_back(FormatResourceString(id));
    return texts;
}

std::optional<std::string> ExchangePageRules::TextOf(ExchangeReactionRow row, int value)
{
    const std::vector<TextId> ids = ListedIds(row);
    // Example: Refused lists three texts, so value 3 gives nothing, and the box is then filled
    // with nothing selected.
    if (value < 0 || static_cast<std::size_t>(value) >= ids.size())
        return std::nullopt;
    return FormatResourceString(ids[static_cast<std::size_t>(value)]);
}

int ExchangePageRules::ValueOf(ExchangeReactionRow row, const std::string& shown, int stored)
{
    const std::vector<TextId> ids = AcceptedIds(row);
    // The first exact match wins; a text that differs only in case matches nothing and returns
    // stored.
    for (std::size_t value = 0; value < ids.size(); ++value)
        if (shown == FormatResourceString(ids[value]))
            return static_cast<int>(value);
    return stored;
}
