/*
 * Reads and writes single values under HKEY_LOCAL_MACHINE\Software\key1\key2, using one
 * short-lived ktRegistry_Key per call. Writers walk down with CreateKey and readers with OpenKey,
 * so a read never creates a key.
 */
#include "common/ktRegistryHelpers.h"

#include "common/ktRegistry_Key.h"

namespace {

constexpr std::string_view kSoftwareKey = "Software";

void Write(std::string_view key1, std::string_view key2, const ktRegistry_Value& value)
{
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    // The chain stops at the first step that fails, and then no value is written. Software itself
    // is only opened, never created, so a machine without it gets nothing.
    if (key.OpenKey(kSoftwareKey, KEY_ALL_ACCESS) && key.CreateKey(key1, KEY_ALL_ACCESS) &&
        key.CreateKey(key2, KEY_ALL_ACCESS))
        key.SetValue(value);
}

// Opens Software\key1\key2 for reading; false when any of them is missing.
bool OpenForReading(ktRegistry_Key& key, std::string_view key1, std::string_view key2)
{
    return key.OpenKey(kSoftwareKey, KEY_READ) && key.OpenKey(key1, KEY_READ) && key.OpenKey(key2, KEY_READ);
}

} // namespace

void SetRegString(std::string_view key1, std::string_view key2, std::string_view name, std::string_view text)
{
    Write(key1, key2, ktRegistry_Value(std::string(name), text));
}

std::string GetRegString(std::string_view key1, std::string_view key2, std::string_view name,
                         std::string_view defaultText)
{
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    // A missing key at any level gives the default without a query.
    if (!OpenForReading(key, key1, key2))
        return std::string(defaultText);
    return key.QueryString(name, defaultText);
}

void SetRegBool(std::string_view key1, std::string_view key2, std::string_view name, bool flag)
{
    // The flag is stored as a DWORD 1 or 0, so GetRegBool can read it through GetRegDWORD.
    Write(key1, key2, ktRegistry_Value(std::string(name), static_cast<std::uint32_t>(flag ? 1 : 0)));
}

bool GetRegBool(std::string_view key1, std::string_view key2, std::string_view name, bool defaultFlag)
{
    // Reading through the DWORD reader makes any non-zero number true. The default goes in as 0 or
    // 1, so a missing value gives back defaultFlag.
    return GetRegDWORD(key1, key2, name, defaultFlag ? 1 : 0) != 0;
}

void SetRegDWORD(std::string_view key1, std::string_view key2, std::string_view name, std::uint32_t number)
{
    Write(key1, key2, ktRegistry_Value(std::string(name), number));
}

std::uint32_t GetRegDWORD(std::string_view key1, std::string_view key2, std::string_view name,
                          std::uint32_t defaultNumber)
{
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    if (!OpenForReading(key, key1, key2))
        return defaultNumber;
    return key.QueryDWORD(name, defaultNumber);
}
