/*
 * Puts platform::Registry behind the key object. Each operation fetches the machine store lazily
 * and passes it the held handle together with the Windows-style mask or name. It then turns the
 * platform result into a bool, a value copy, a list or a Windows-style status number. Walking down
 * the tree means replacing m_hKey with each handle opened.
 */
#include "common/ktRegistry_Key.h"

#include <span>

namespace {

// Only the four named rights count. KEY_READ gives Read alone, KEY_ALL_ACCESS gives Read and
// Write, and any other bits are dropped.
platform::RegistryAccess AccessOf(REGSAM mask)
{
    unsigned access = 0;
    if (mask & (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS))
        access |= static_cast<unsigned>(platform::RegistryAccess::Read);
    if (mask & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY))
        access |= static_cast<unsigned>(platform::RegistryAccess::Write);
    return static_cast<platform::RegistryAccess>(access);
}

// Failed, and any code the switch does not name, fall through to ERROR_REGISTRY_IO_FAILED.
long StatusNumber(const platform::RegistryStatus& status)
{
    switch (status.code) {
    case platform::RegistryCode::Ok:
        return ERROR_SUCCESS;
    case platform::RegistryCode::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case platform::RegistryCode::KeyDeleted:
        return ERROR_KEY_DELETED;
    case platform::RegistryCode::AccessDenied:
    case platform::RegistryCode::HasSubkeys:
        return ERROR_ACCESS_DENIED;
    case platform::RegistryCode::InvalidArgument:
        return ERROR_INVALID_PARAMETER;
    case platform::RegistryCode::Busy:
        return ERROR_BUSY;
    case platform::RegistryCode::Failed:
        break;
    }
    return ERROR_REGISTRY_IO_FAILED;
}

ktRegistry_Value MakeValue(const platform::RegistryValue& value)
{
    // The bytes go through the four-argument constructor, so a REG_SZ value read back gains a
    // trailing NUL.
    return ktRegistry_Value(value.name, value.data.data(), static_cast<std::uint32_t>(value.data.size()), value.type);
}

} // namespace

ktRegistry_Key::ktRegistry_Key() : m_hKey() {}

ktRegistry_Key::ktRegistry_Key(HKEY root) : m_hKey(root) {}

ktRegistry_Key::~ktRegistry_Key()
{
    Close();
}

platform::Registry* ktRegistry_Key::Store()
{
    // The store is fetched on first use and kept for the object's life. When Machine fails nothing
    // is cached, so the next call tries again.
    if (!m_pStore) {
        auto store = platform::Registry::Machine();
        if (!store)
            return nullptr;
        m_pStore = *store;
    }
    return m_pStore.get();
}

bool ktRegistry_Key::MoveTo(const platform::RegistryResult<HKEY>& key)
{
    // A failed open or create returns before m_hKey is touched, which keeps the object at the key
    // it held.
    if (!key)
        return false;
    m_hKey = *key;
    return true;
}

void ktRegistry_Key::Close()
{
    // Only the handle is forgotten; the cached store stays.
    m_hKey = HKEY();
}

bool ktRegistry_Key::OpenKey(std::string_view subkey, REGSAM access)
{
    platform::Registry* store = Store();
    return store != nullptr && MoveTo(store->OpenKey(m_hKey, subkey, AccessOf(access)));
}

bool ktRegistry_Key::OpenRootKey(HKEY root, REGSAM access)
{
    // Close runs first, so a failure here leaves no key held rather than the previous one.
    Close();
    platform::Registry* store = Store();
    return store != nullptr && MoveTo(store->OpenKey(root, "", AccessOf(access)));
}

bool ktRegistry_Key::CreateKey(std::string_view subkey, REGSAM access)
{
    platform::Registry* store = Store();
    return store != nullptr && MoveTo(store->CreateKey(m_hKey, subkey, AccessOf(access)));
}

std::unique_ptr<ktRegistry_Value> ktRegistry_Key::QueryValue(std::string_view name)
{
    platform::Registry* store = Store();
    if (store == nullptr)
        return nullptr;
    auto value = store->QueryValue(m_hKey, name);
    if (!value)
        return nullptr;
    return std::make_unique<ktRegistry_Value>(MakeValue(*value));
}

std::string ktRegistry_Key::QueryString(std::string_view name, std::string_view defaultText)
{
    std::unique_ptr<ktRegistry_Value> value = QueryValue(name);
    if (!value)
        return std::string(defaultText);
    const char* text = value->GetString();
    // A value that exists but is not REG_SZ has no text and gives an empty string, not the
    // default.
    return text != nullptr ? std::string(text) : std::string();
}

std::uint32_t ktRegistry_Key::QueryDWORD(std::string_view name, std::uint32_t defaultNumber)
{
    std::unique_ptr<ktRegistry_Value> value = QueryValue(name);
    return value ? value->GetDWORD() : defaultNumber;
}

bool ktRegistry_Key::SetValue(const ktRegistry_Value& value)
{
    // A value that claims bytes but holds none is refused before the store is touched.
    if (!value.m_pData && value.m_nSize != 0)
        return false;
    platform::Registry* store = Store();
    if (store == nullptr)
        return false;
    std::span<const std::uint8_t> data(value.m_pData.get(), value.m_pData ? value.m_nSize : 0);
    return static_cast<bool>(store->SetValue(m_hKey, value.m_Name, value.m_nType, data));
}

bool ktRegistry_Key::DeleteValue(std::string_view name)
{
    platform::Registry* store = Store();
    return store != nullptr && store->DeleteValue(m_hKey, name);
}

long ktRegistry_Key::DeleteKey(std::string_view subkey)
{
    platform::Registry* store = Store();
    if (store == nullptr)
        return ERROR_REGISTRY_IO_FAILED;
    // Here a missing store comes back as a status number rather than false.
    return StatusNumber(store->DeleteKey(m_hKey, subkey, false));
}

long ktRegistry_Key::Flush()
{
    platform::Registry* store = Store();
    if (store == nullptr)
        return ERROR_REGISTRY_IO_FAILED;
    return StatusNumber(store->Flush(m_hKey));
}

std::vector<std::string> ktRegistry_Key::EnumKeys()
{
    platform::Registry* store = Store();
    if (store == nullptr)
        return {};
    auto names = store->EnumKeys(m_hKey);
    // A failed enumeration gives an empty list, the same as a key without subkeys.
    return names ? std::move(*names) : std::vector<std::string>();
}

std::vector<ktRegistry_Value> ktRegistry_Key::EnumValues()
{
    std::vector<ktRegistry_Value> values;
    platform::Registry* store = Store();
    if (store == nullptr)
        return values;
    auto stored = store->EnumValues(m_hKey);
    if (!stored)
        return values;
    values.reserve(stored->size());
    for (const platform::RegistryValue& value : *stored)
        values.push_back(MakeValue(value));
    return values;
}
