/*
 * Both forward to the settings object and return its registry status unchanged; saving also passes
 * the loaded copy, so only the edit's changes are written.
 */
#include "ZelmorAdmin/LocalConfiguration.h"

platform::RegistryStatus LoadLocalConfiguration(Zelmor_Configuration& settings)
{
    return settings.ReadConfiguration();
}

platform::RegistryStatus SaveLocalConfiguration(Zelmor_Configuration& settings, const Zelmor_Configuration& loaded,
                                                std::vector<std::string>& overwritten)
{
    return settings.SaveEdit(loaded, true, overwritten);
}
