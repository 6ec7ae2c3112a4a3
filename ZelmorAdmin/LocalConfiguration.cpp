#include "ZelmorAdmin/LocalConfiguration.h"

#include "common/ktRegistryHelpers.h"

platform::RegistryStatus LoadLocalConfiguration(Zelmor_Configuration& settings)
{
    auto store = platform::Registry::Machine();
    if (!store)
        return store.error();
    auto transaction = (*store)->Begin(platform::TransactionMode::Write);
    if (!transaction)
        return transaction.error();
    const bool updated = GetRegBool(kConfigurationKey, "General", "Updated", false);
    // The load changes the settings only when it read them whole.
    if (platform::RegistryStatus status = settings.LoadConfiguration(); !status)
        return status;
    SetRegBool(kConfigurationKey, "General", "Updated", updated);
    return transaction->Commit();
}

platform::RegistryStatus SaveLocalConfiguration(Zelmor_Configuration& settings)
{
    return settings.SaveConfiguration(true);
}
