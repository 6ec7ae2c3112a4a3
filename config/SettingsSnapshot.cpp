#include "config/SettingsSnapshot.h"

#include "common/ktFormat.h"

namespace {

// The most setting names one log line lists.
constexpr std::size_t kMaxNamesShown = 40;

// The deepest key path walked: the configuration's own keys are a few levels deep.
constexpr int kMaxDepth = 8;

void Walk(platform::Registry& store, platform::RegistryKey key, const std::string& prefix, int depth,
          SettingsSnapshot& snapshot)
{
    if (auto values = store.EnumValues(key))
        for (const platform::RegistryValue& value : *values)
            snapshot[prefix + value.name] = {value.type, std::string(value.data.begin(), value.data.end())};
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

std::string SettingNamesText(const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kMaxNamesShown; ++i)
        list += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kMaxNamesShown)
        list += FormatString(" and %d more", static_cast<int>(names.size() - kMaxNamesShown));
    return list;
}

SettingsMerge MergeSettings(const SettingsSnapshot& loaded, const SettingsSnapshot& stored,
                            const SettingsSnapshot& saved)
{
    SettingsMerge merge;
    for (const auto& [name, value] : saved) {
        const auto before = loaded.find(name);
        const auto now = stored.find(name);
        const bool edited = before == loaded.end() || before->second != value;
        if (now == stored.end() || (edited && now->second != value))
            merge.write.emplace(name, value);
        const bool storedMeanwhile = now != stored.end() && (before == loaded.end() || now->second != before->second);
        if (edited && storedMeanwhile && now->second != value)
            merge.overwritten.push_back(name);
    }
    return merge;
}

platform::RegistryStatus WriteSettings(const std::string& keyName, const SettingsSnapshot& values)
{
    auto store = platform::Registry::Machine();
    if (!store)
        return store.error();
    for (const auto& [name, value] : values) {
        const std::size_t cut = name.rfind('\\');
        const std::string path = "SOFTWARE\\" + keyName + (cut == std::string::npos ? "" : "\\" + name.substr(0, cut));
        auto key = (*store)->CreateKey(platform::RegistryKey::LocalMachine(), path, platform::RegistryAccess::Write);
        if (!key)
            return key.error();
        const std::string_view valueName =
            cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data.data());
        if (platform::RegistryStatus written =
                (*store)->SetValue(*key, valueName, value.type, {bytes, value.data.size()});
            !written)
            return written;
    }
    return {};
}
