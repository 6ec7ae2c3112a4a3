#include "ZelmorAdmin/LocalConfiguration.h"

platform::RegistryStatus LoadLocalConfiguration(Zelmor_Configuration& settings)
{
    return settings.ReadConfiguration();
}

platform::RegistryStatus SaveLocalConfiguration(Zelmor_Configuration& settings)
{
    return settings.SaveConfiguration(true);
}
