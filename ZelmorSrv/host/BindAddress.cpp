#include "ZelmorSrv/host/BindAddress.h"

#include "common/ktText.h"

bool IsAnyAddress(const std::string& choice)
{
    return choice.empty() || EqualsNoCase(choice, "Default") || EqualsNoCase(choice, "Automatic");
}

std::string BindAddressFor(const std::string& choice)
{
    return IsAnyAddress(choice) ? std::string() : choice;
}
