#include "config/SettingsSnapshot.h"

#include "platform/registry/Registry.h"

namespace {

// The deepest key path walked: the configuration's own keys are a few levels deep.
constexpr int kMaxDepth = 8;

void Walk(platform::Registry& store, platform::RegistryKey key, const std::string& prefix, int depth,
          SettingsSnapshot& snapshot)
{
    if (auto values = store.EnumValues(key))
        for (const platform::RegistryValue& value : *values)
            snapshot[prefix + value.name] = std::string(value.data.begin(), value.data.end());
    if (depth >= kMaxDepth)
        return;
    auto subkeys = store.EnumKeys(key);
    if (!subkeys)
        return;
    for (const std::string& name : *subkeys)
        if (auto sub = store.OpenKey(key, name, platform::RegistryAccess::Read))
            Walk(store, *sub, prefix + name + "\\", depth + 1, snapshot);
}

} // namespace

SettingsSnapshot TakeSettingsSnapshot(const std::string& keyName)
{
    SettingsSnapshot snapshot;
    auto store = platform::Registry::Machine();
    if (!store)
        return snapshot;
    auto key = (*store)->OpenKey(platform::RegistryKey::LocalMachine(), "SOFTWARE\\" + keyName,
                                 platform::RegistryAccess::Read);
    if (key)
        Walk(**store, *key, "", 0, snapshot);
    return snapshot;
}

std::vector<std::string> ChangedSettingNames(const SettingsSnapshot& before, const SettingsSnapshot& after)
{
    std::vector<std::string> names;
    auto old = before.begin();
    auto now = after.begin();
    while (old != before.end() || now != after.end()) {
        if (now == after.end() || (old != before.end() && old->first < now->first)) {
            names.push_back((old++)->first);
        } else if (old == before.end() || now->first < old->first) {
            names.push_back((now++)->first);
        } else {
            if (old->second != now->second)
                names.push_back(old->first);
            ++old;
            ++now;
        }
    }
    return names;
}
