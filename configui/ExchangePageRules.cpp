/*
 * Translates each exchange-error reaction row between a stored reaction value and the text its
 * combo box shows. A value is a position in the row's list of string-table numbers. Choices and
 * TextOf index that list. ValueOf searches the formatted texts for the shown one and keeps the
 * stored value when nothing matches.
 */
#include "configui/ExchangePageRules.h"

#include "common/ktFormat.h"

#include <vector>

namespace {

// String-table numbers of the reactions, by stored value.
constexpr int kRetryDelivery = 244;
constexpr int kDeleteEmail = 245;
constexpr int kMoveToBadmail = 246;
constexpr int kReroute = 247;
constexpr int kUseUnknownSender = 253;

// The texts each row lists, value 0 first.
std::vector<int> ListedIds(ExchangeReactionRow row)
{
    switch (row) {
    case ExchangeReactionRow::UnknownUser:
        return {kRetryDelivery, kDeleteEmail, kMoveToBadmail, kReroute};
    case ExchangeReactionRow::Refused:
        return {kRetryDelivery, kDeleteEmail, kMoveToBadmail};
    case ExchangeReactionRow::NoSender:
        break;
    }
    return {kUseUnknownSender, kDeleteEmail, kMoveToBadmail};
}

// The texts a shown text is compared with, value 0 first.
std::vector<int> AcceptedIds(ExchangeReactionRow row)
{
    if (row == ExchangeReactionRow::NoSender)
        return ListedIds(row);
    // Unknown user and Refused both compare against all four texts, so a shown reroute text on the
    // Refused row yields 3 although that row lists only three.
    return {kRetryDelivery, kDeleteEmail, kMoveToBadmail, kReroute};
}

} // namespace

std::vector<std::string> ExchangePageRules::Choices(ExchangeReactionRow row)
{
    std::vector<std::string> texts;
    for (int id : ListedIds(row))
        texts.push_back(FormatResourceString(id));
    return texts;
}

std::optional<std::string> ExchangePageRules::TextOf(ExchangeReactionRow row, int value)
{
    const std::vector<int> ids = ListedIds(row);
    // A negative or too large value has no text, so the caller gets nullopt instead of an
    // out-of-range read.
    if (value < 0 || static_cast<std::size_t>(value) >= ids.size())
        return std::nullopt;
    return FormatResourceString(ids[static_cast<std::size_t>(value)]);
}

int ExchangePageRules::ValueOf(ExchangeReactionRow row, const std::string& shown, int stored)
{
    const std::vector<int> ids = AcceptedIds(row);
    for (std::size_t value = 0; value < ids.size(); ++value)
        if (shown == FormatResourceString(ids[value]))
            return static_cast<int>(value);
    // A text matching none of the formatted strings, such as free text typed in, leaves the stored
    // value unchanged.
    return stored;
}
