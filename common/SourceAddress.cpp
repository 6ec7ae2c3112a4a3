/*
 * Maps a source-address setting to the choice it names and the address to bind; an empty setting
 * counts as "Default", and both words match in any case.
 */
#include "common/SourceAddress.h"

#include "common/ktText.h"

SourceChoice ReadSourceChoice(std::string_view setting)
{
    if (setting.empty() || EqualsNoCase(setting, "Default"))
        return SourceChoice::Any;
    if (EqualsNoCase(setting, "Automatic"))
        return SourceChoice::Automatic;
    return SourceChoice::Address;
}

std::string SourceBindAddress(std::string_view setting, std::string_view automatic)
{
    switch (ReadSourceChoice(setting)) {
    case SourceChoice::Any:
        return {};
    case SourceChoice::Automatic:
        return std::string(automatic);
    case SourceChoice::Address:
        break;
    }
    return std::string(setting);
}
