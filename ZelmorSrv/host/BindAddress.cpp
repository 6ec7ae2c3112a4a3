/*
 * Turns address settings into bind addresses: every choice except SourceChoice::Address means any
 * address, given as "".
 */
#include "ZelmorSrv/host/BindAddress.h"

#include "config/Zelmor_Configuration.h"

bool IsAnyAddress(const std::string& choice)
{
    return ReadSourceChoice(choice) != SourceChoice::Address;
}

std::string BindAddressFor(const std::string& choice)
{
    return IsAnyAddress(choice) ? std::string() : choice;
}
