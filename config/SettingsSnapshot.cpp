#include "config/SettingsSnapshot.h"

#include "common/ktFormat.h"
#include "common/ktText.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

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

namespace {

// ---- The lists ----------------------------------------------------------------

// What names an item of a list.
enum class ItemName {
    Identity,   // its Identity value
    Values,     // all its values together
    Text,       // the text of its (first) value
    TextNoCase, // the same without regard to case
};

// Where a list keeps its items: numbered sub-keys of `place` ("POP3\1\...")
// or numbered values of `place` and, for a pair, of `secondPlace`
// ("Exchanged_DomainsOld\0" with "Exchanged_DomainsNew\0"); numbered from
// `first`, counted by the value `countName`.
struct ListLayout {
    std::string_view label;
    std::string_view countName;
    std::string_view place;
    std::string_view secondPlace;
    bool subkeys;
    int first;
    ItemName name;
};

// clang-format off
constexpr ListLayout kLists[] = {
    {"account",                "POP3\\nPOP3",                        "POP3",                       {},                     true,  1, ItemName::Identity},
    {"rule",                   "Rules\\nRules",                      "Rules",                      {},                     true,  1, ItemName::Identity},
    {"schedule time",          "Schedule\\nSchedule",                "Schedule",                   {},                     true,  1, ItemName::Values},
    {"local domain",           "SMTP\\Domains\\nDomains",            "SMTP\\Domains",              {},                     false, 1, ItemName::TextNoCase},
    {"DNS blacklist zone",     "Spam\\nServers",                     "Spam",                       {},                     false, 0, ItemName::TextNoCase},
    {"domain replacement",     "Exchanged_Domains\\nDomains",        "Exchanged_DomainsOld",       "Exchanged_DomainsNew", false, 0, ItemName::TextNoCase},
    {"whitelist sender",       "Whitelist\\Sender\\nEntries",        "Whitelist\\Sender",          {},                     false, 1, ItemName::Text},
    {"whitelist recipient",    "Whitelist\\Recipient\\nEntries",     "Whitelist\\Recipient",       {},                     false, 1, ItemName::Text},
    {"whitelist subject",      "Whitelist\\Subject\\nEntries",       "Whitelist\\Subject",         {},                     false, 1, ItemName::Text},
    {"whitelist text",         "Whitelist\\Text\\nEntries",          "Whitelist\\Text",            {},                     false, 1, ItemName::Text},
    {"whitelist file name",    "Whitelist\\Attachementname\\nEntries", "Whitelist\\Attachementname", {},                   false, 1, ItemName::Text},
    {"whitelist header",       "Whitelist\\Header\\nEntries",        "Whitelist\\Header",          {},                     false, 1, ItemName::Text},
    {"blacklist sender",       "Blacklist\\Sender\\nEntries",        "Blacklist\\Sender",          {},                     false, 1, ItemName::Text},
    {"blacklist recipient",    "Blacklist\\Recipient\\nEntries",     "Blacklist\\Recipient",       {},                     false, 1, ItemName::Text},
    {"blacklist subject",      "Blacklist\\Subject\\nEntries",       "Blacklist\\Subject",         {},                     false, 1, ItemName::Text},
    {"blacklist text",         "Blacklist\\Text\\nEntries",          "Blacklist\\Text",            {},                     false, 1, ItemName::Text},
    {"blacklist file name",    "Blacklist\\Attachementname\\nEntries", "Blacklist\\Attachementname", {},                   false, 1, ItemName::Text},
    {"blacklist header",       "Blacklist\\Header\\nEntries",        "Blacklist\\Header",          {},                     false, 1, ItemName::Text},
};
// clang-format on

// The most items a list is read with from a snapshot (far above every list limit).
constexpr int kMaxItems = 100000;

// One item: its name and its values, by their names inside the item (for a
// sub-key list the path below the item's key, for a value list the place).
struct Item {
    std::string key;
    SettingsSnapshot values;
};

// One list of a snapshot: its items in order, every name of the list's
// values (not the count) and those of them that lie beyond the count.
struct ListValues {
    std::vector<Item> items;
    std::vector<std::string> names;
    std::vector<std::string> leftovers;
    bool present = false; // the snapshot holds the count or a value of the list
};

// A snapshot taken apart: the values outside the lists and each list.
struct SplitSnapshot {
    SettingsSnapshot scalars;
    std::vector<ListValues> lists = std::vector<ListValues>(std::size(kLists));
};

std::string TextOf(const StoredSetting& value)
{
    std::string text = value.data;
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::optional<int> NumberOf(const StoredSetting& value)
{
    if (value.data.size() != 4)
        return std::nullopt;
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
    return static_cast<int>(number);
}

StoredSetting Dword(int number)
{
    std::string data(4, '\0');
    for (std::size_t i = 0; i < 4; ++i)
        data[i] = static_cast<char>((static_cast<std::uint32_t>(number) >> (8 * i)) & 0xFF);
    return {4, std::move(data)}; // REG_DWORD
}

bool StartsWithNoCase(std::string_view name, std::string_view prefix)
{
    return name.size() >= prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix);
}

// The number of an item in `text`: decimal digits as a save writes them.
std::optional<int> ItemNumber(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// Where `name` lies in `list`: the item's number and the name inside the item.
std::optional<std::pair<int, std::string>> PlaceIn(const ListLayout& list, std::string_view name)
{
    for (std::string_view place : {list.place, list.secondPlace}) {
        if (place.empty() || !StartsWithNoCase(name, place) || name.size() <= place.size() ||
            name[place.size()] != '\\')
            continue;
        std::string_view rest = name.substr(place.size() + 1);
        if (!list.subkeys) {
            if (const std::optional<int> number = ItemNumber(rest))
                return std::pair{*number, std::string(place)};
            continue;
        }
        const std::size_t cut = rest.find('\\');
        if (cut == std::string_view::npos)
            continue;
        if (const std::optional<int> number = ItemNumber(rest.substr(0, cut)))
            return std::pair{*number, std::string(rest.substr(cut + 1))};
    }
    return std::nullopt;
}

const StoredSetting* FindNoCase(const SettingsSnapshot& values, std::string_view name)
{
    for (const auto& [valueName, value] : values)
        if (EqualsNoCase(valueName, name))
            return &value;
    return nullptr;
}

// What names `item`, the item at `position` of `list`.
std::string KeyOf(const ListLayout& list, const SettingsSnapshot& item, int position)
{
    switch (list.name) {
    case ItemName::Identity:
        if (const StoredSetting* identity = FindNoCase(item, kItemIdentityValue);
            identity && !TextOf(*identity).empty())
            return TextOf(*identity);
        // An item stored before items had identities: known by its place,
        // as its load names it.
        return "#" + std::to_string(position);
    case ItemName::Values: {
        std::string key;
        for (const auto& [name, value] : item)
            key += ToLowerAscii(name) + "=" + value.data + "\n";
        return key;
    }
    case ItemName::Text:
    case ItemName::TextNoCase:
        break;
    }
    const StoredSetting* text = FindNoCase(item, list.place);
    const std::string key = text ? TextOf(*text) : std::string();
    return list.name == ItemName::TextNoCase ? ToLowerAscii(key) : key;
}

SplitSnapshot Split(const SettingsSnapshot& snapshot)
{
    SplitSnapshot split;
    std::vector<std::map<int, SettingsSnapshot>> numbered(std::size(kLists));
    std::vector<int> counts(std::size(kLists), 0);
    for (const auto& [name, value] : snapshot) {
        bool inList = false;
        for (std::size_t l = 0; l < std::size(kLists) && !inList; ++l) {
            if (EqualsNoCase(name, kLists[l].countName)) {
                counts[l] = std::clamp(NumberOf(value).value_or(0), 0, kMaxItems);
                split.lists[l].present = true;
                inList = true;
            } else if (auto place = PlaceIn(kLists[l], name)) {
                numbered[l][place->first][place->second] = value;
                split.lists[l].names.push_back(name);
                split.lists[l].present = true;
                inList = true;
            }
        }
        if (!inList)
            split.scalars.emplace(name, value);
    }
    for (std::size_t l = 0; l < std::size(kLists); ++l) {
        const ListLayout& list = kLists[l];
        for (const std::string& name : split.lists[l].names)
            if (const int number = PlaceIn(list, name)->first; number < list.first || number >= list.first + counts[l])
                split.lists[l].leftovers.push_back(name);
        std::map<std::string, int> seen;
        for (int i = 0; i < counts[l]; ++i) {
            const int number = list.first + i;
            SettingsSnapshot values = numbered[l][number];
            std::string key = KeyOf(list, values, number);
            // A second item of the same name is the second of that name.
            if (const int earlier = seen[key]++; earlier > 0)
                key += "\n#" + std::to_string(earlier);
            split.lists[l].items.push_back({std::move(key), std::move(values)});
        }
    }
    return split;
}

// The scalar merge, value by value (see MergeSettings), over `loaded`,
// `stored` and `saved`; what is written goes to `write`, prefixed.
void MergeValues(const SettingsSnapshot& loaded, const SettingsSnapshot& stored, const SettingsSnapshot& saved,
                 SettingsSnapshot& result, std::vector<std::string>& overwritten)
{
    for (const auto& [name, value] : saved) {
        const auto before = loaded.find(name);
        const auto now = stored.find(name);
        const bool edited = before == loaded.end() || before->second != value;
        if (now == stored.end() || (edited && now->second != value))
            result[name] = value;
        const bool storedMeanwhile = now != stored.end() && (before == loaded.end() || now->second != before->second);
        if (edited && storedMeanwhile && now->second != value)
            overwritten.push_back(name);
    }
}

// The items of a list by their names.
std::map<std::string, const Item*> ByKey(const std::vector<Item>& items)
{
    std::map<std::string, const Item*> byKey;
    for (const Item& item : items)
        byKey.emplace(item.key, &item);
    return byKey;
}

const Item* Find(const std::map<std::string, const Item*>& byKey, const std::string& key)
{
    const auto found = byKey.find(key);
    return found == byKey.end() ? nullptr : found->second;
}

// How a refusal names `item` of `list`: its display name (for an account
// without one, "user/server" as the sheet shows it), its rule name or its
// text; never a secret.
std::string Describe(const ListLayout& list, const Item& item)
{
    const auto text = [&item](const char* name) {
        const StoredSetting* value = FindNoCase(item.values, name);
        return value ? TextOf(*value) : std::string();
    };
    for (const char* name : {"Displayname", "Name"})
        if (std::string shown = text(name); !shown.empty())
            return shown;
    if (!text("Server").empty())
        return text("Username") + "/" + text("Server");
    if (std::string shown = text(std::string(list.place).c_str()); !shown.empty())
        return shown;
    return item.key;
}

// The keys of `items` that `keep` accepts, in order.
template <class Keep> std::vector<std::string> KeysOf(const std::vector<Item>& items, Keep keep)
{
    std::vector<std::string> keys;
    for (const Item& item : items)
        if (keep(item.key))
            keys.push_back(item.key);
    return keys;
}

// Merges one list item by item; the merged items in their order, or the
// reason why the edit cannot be applied (`refusal`).
std::vector<Item> MergeList(const ListLayout& list, const ListValues& loaded, const ListValues& stored,
                            const ListValues& saved, std::vector<std::string>& overwritten, std::string& refusal)
{
    const std::map<std::string, const Item*> wasItems = ByKey(loaded.items);
    const std::map<std::string, const Item*> nowItems = ByKey(stored.items);
    const std::map<std::string, const Item*> editItems = ByKey(saved.items);
    std::map<std::string, Item> merged;

    // What the store holds and the edit did not delete.
    for (const Item& now : stored.items) {
        const Item* before = Find(wasItems, now.key);
        const Item* edit = Find(editItems, now.key);
        if (before && !edit) {
            if (before->values != now.values) {
                refusal = FormatResourceString(TextId::ItemRemovedAndChanged, std::string(list.label).c_str(),
                                               Describe(list, now).c_str());
                return {};
            }
            continue; // deleted by the edit
        }
        Item item = now;
        if (edit) {
            const SettingsSnapshot base = before ? before->values : SettingsSnapshot();
            std::vector<std::string> both;
            MergeValues(base, now.values, edit->values, item.values, both);
            // A value that the edit dropped from the item (a rule's last
            // condition) goes, unless it was changed meanwhile.
            for (const auto& [name, value] : base)
                if (!edit->values.contains(name) && now.values.contains(name) && now.values.at(name) == value)
                    item.values.erase(name);
            for (std::string& name : both)
                overwritten.push_back(std::string(list.label) + " " + Describe(list, item) + ": " + name);
        }
        merged.emplace(now.key, std::move(item));
    }
    // The edit's additions, and its changes of items deleted meanwhile.
    std::set<std::string> added;
    for (const Item& edit : saved.items) {
        if (nowItems.contains(edit.key))
            continue;
        if (const Item* before = Find(wasItems, edit.key)) {
            if (before->values != edit.values) {
                refusal = FormatResourceString(TextId::ItemChangedAndRemoved, std::string(list.label).c_str(),
                                               Describe(list, edit).c_str());
                return {};
            }
            continue; // deleted meanwhile, and left alone by the edit
        }
        merged.emplace(edit.key, edit);
        added.insert(edit.key);
    }

    // The order: the store's, unless only the edit reordered the items that
    // all three hold.
    const auto inAll = [&](const std::string& key) {
        return wasItems.contains(key) && nowItems.contains(key) && editItems.contains(key) && merged.contains(key);
    };
    const std::vector<std::string> wasOrder = KeysOf(loaded.items, inAll);
    const bool editReordered = KeysOf(saved.items, inAll) != wasOrder;
    const bool storeReordered = KeysOf(stored.items, inAll) != wasOrder;
    if (editReordered && storeReordered) {
        refusal = FormatResourceString(TextId::ListReorderedTwice, std::string(list.label).c_str());
        return {};
    }
    std::vector<Item> ordered;
    const auto take = [&merged, &ordered](const std::string& key) {
        if (const auto found = merged.find(key); found != merged.end()) {
            ordered.push_back(std::move(found->second));
            merged.erase(found);
        }
    };
    if (editReordered) {
        for (const std::vector<Item>* items : {&saved.items, &stored.items})
            for (const Item& item : *items)
                take(item.key);
        return ordered;
    }
    // An addition of the edit goes behind the item it follows in the edit (a
    // changed text stays where it stood), and behind what others added there.
    std::map<std::string, std::vector<std::string>> behind; // "": in front
    std::string anchor;
    for (const Item& edit : saved.items) {
        if (added.contains(edit.key))
            behind[anchor].push_back(edit.key);
        else if (merged.contains(edit.key))
            anchor = edit.key;
    }
    std::vector<std::string> pending = behind[""];
    for (const Item& now : stored.items) {
        if (!merged.contains(now.key))
            continue;
        if (wasItems.contains(now.key) || editItems.contains(now.key)) {
            for (const std::string& key : pending)
                take(key);
            pending.clear();
        }
        take(now.key);
        const std::vector<std::string>& following = behind[now.key];
        pending.insert(pending.end(), following.begin(), following.end());
    }
    for (const std::string& key : pending)
        take(key);
    return ordered;
}

// The values that lay out `items` as `list`.
SettingsSnapshot LayOut(const ListLayout& list, const std::vector<Item>& items)
{
    SettingsSnapshot values;
    values[std::string(list.countName)] = Dword(static_cast<int>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string number = std::to_string(list.first + static_cast<int>(i));
        for (const auto& [name, value] : items[i].values) {
            std::string path = list.subkeys ? std::string(list.place) : name;
            path += "\\";
            path += number;
            if (list.subkeys) {
                path += "\\";
                path += name;
            }
            values[path] = value;
        }
    }
    return values;
}

} // namespace

SettingsMerge MergeSettings(const SettingsSnapshot& loaded, const SettingsSnapshot& stored,
                            const SettingsSnapshot& saved)
{
    const SplitSnapshot before = Split(loaded);
    const SplitSnapshot now = Split(stored);
    const SplitSnapshot edit = Split(saved);
    SettingsMerge merge;
    MergeValues(before.scalars, now.scalars, edit.scalars, merge.write, merge.overwritten);

    // Each list merged item by item, then laid out again: what differs from
    // the store is written, what the store holds beyond it removed.
    std::map<std::string, std::string> storedNames; // lower case -> as stored
    for (const auto& [name, value] : stored)
        storedNames.emplace(ToLowerAscii(name), name);
    for (std::size_t l = 0; l < std::size(kLists); ++l) {
        if (!before.lists[l].present && !now.lists[l].present && !edit.lists[l].present)
            continue;
        const std::vector<Item> items =
            MergeList(kLists[l], before.lists[l], now.lists[l], edit.lists[l], merge.overwritten, merge.refusal);
        if (!merge.refusal.empty()) {
            SettingsMerge refused;
            refused.refusal = std::move(merge.refusal);
            return refused;
        }
        const SettingsSnapshot laidOut = LayOut(kLists[l], items);
        std::set<std::string> kept;
        for (const auto& [name, value] : laidOut) {
            kept.insert(ToLowerAscii(name));
            const auto as = storedNames.find(ToLowerAscii(name));
            if (as == storedNames.end() || stored.at(as->second) != value)
                merge.write[as == storedNames.end() ? name : as->second] = value;
        }
        for (const std::string& name : now.lists[l].names)
            if (!kept.contains(ToLowerAscii(name)))
                merge.remove.push_back(name);
    }
    return merge;
}

std::vector<std::string> ListLeftovers(const SettingsSnapshot& snapshot)
{
    std::vector<std::string> names;
    for (const ListValues& list : Split(snapshot).lists)
        names.insert(names.end(), list.leftovers.begin(), list.leftovers.end());
    return names;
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

platform::RegistryStatus RemoveSettings(const std::string& keyName, const std::vector<std::string>& names)
{
    auto store = platform::Registry::Machine();
    if (!store)
        return store.error();
    const std::string root = "SOFTWARE\\" + keyName;
    std::set<std::string> emptied;
    for (const std::string& name : names) {
        const std::size_t cut = name.rfind('\\');
        const std::string path = root + (cut == std::string::npos ? "" : "\\" + name.substr(0, cut));
        auto key = (*store)->OpenKey(platform::RegistryKey::LocalMachine(), path, platform::RegistryAccess::Write);
        if (!key)
            continue;
        const std::string_view valueName =
            cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1);
        if (platform::RegistryStatus removed = (*store)->DeleteValue(*key, valueName);
            !removed && removed.code != platform::RegistryCode::NotFound)
            return removed;
        if (cut != std::string::npos)
            emptied.insert(path);
    }
    // The keys left without values or sub-keys, deepest first.
    for (auto path = emptied.rbegin(); path != emptied.rend(); ++path) {
        for (std::string at = *path; at.size() > root.size(); at = at.substr(0, at.rfind('\\'))) {
            auto key = (*store)->OpenKey(platform::RegistryKey::LocalMachine(), at, platform::RegistryAccess::Read);
            if (!key)
                continue;
            auto values = (*store)->EnumValues(*key);
            auto subkeys = (*store)->EnumKeys(*key);
            if (!values || !subkeys || !values->empty() || !subkeys->empty())
                break;
            if (platform::RegistryStatus removed =
                    (*store)->DeleteKey(platform::RegistryKey::LocalMachine(), at, false);
                !removed && removed.code != platform::RegistryCode::NotFound)
                return removed;
        }
    }
    return {};
}
