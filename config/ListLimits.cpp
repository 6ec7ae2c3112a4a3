/*
 * Builds the refusal text for a list that would pass its limit; a count equal to max still passes,
 * so 1000 accounts are allowed and 1001 refused.
 */
#include "config/ListLimits.h"

#include "common/ktFormat.h"

std::optional<std::string> RefuseAddition(const ListLimit& limit, std::size_t count)
{
    if (count <= static_cast<std::size_t>(limit.max))
        return std::nullopt;
    return FormatResourceString(TextId::ListFull, limit.max, limit.entries);
}

std::optional<std::string> RefuseImport(const ListLimit& limit, std::size_t count, const std::string& file)
{
    if (count <= static_cast<std::size_t>(limit.max))
        return std::nullopt;
    return FormatResourceString(TextId::ImportTooLong, file.c_str(), static_cast<int>(count), limit.max, limit.entries);
}
