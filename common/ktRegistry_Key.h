#pragma once
// A handle that walks down the registry's key tree and reads, writes and
// deletes values of the key it holds. It works on the machine's store
// (platform::Registry::Machine). Failures come back as results (false, null,
// a status or the caller's default); nothing is thrown or logged.
//
// The object holds one key at a time: a successful OpenKey or CreateKey moves
// it down to the subkey, a failed one leaves it where it was. Subkey names may
// be paths joined with "\"; names are compared without regard to ASCII case.
// One object belongs to one thread; several objects may be used at once.

#include "common/ktRegistry_Value.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using HKEY = platform::RegistryKey;
inline constexpr HKEY HKEY_LOCAL_MACHINE = platform::RegistryKey::LocalMachine();
inline constexpr HKEY HKEY_CURRENT_USER = platform::RegistryKey::CurrentUser();

// Access masks. Query and enumeration rights open a key for reading; set-value
// and create-subkey rights for writing.
using REGSAM = std::uint32_t;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Status numbers of DeleteKey and Flush.
inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_ACCESS_DENIED = 5; // also: the key still has subkeys
inline constexpr long ERROR_INVALID_HANDLE = 6;
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_BUSY = 170;
inline constexpr long ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr long ERROR_KEY_DELETED = 1018;

class ktRegistry_Key {
public:
    ktRegistry_Key();
    explicit ktRegistry_Key(HKEY root);
    ktRegistry_Key(const ktRegistry_Key&) = delete;
    ktRegistry_Key& operator=(const ktRegistry_Key&) = delete;

    // The value of the held key; null when it is missing or cannot be read.
    virtual std::unique_ptr<ktRegistry_Value> QueryValue(std::string_view name);
    // The default when the value is missing; its text when it is REG_SZ; an
    // empty text for a value of any other type.
    virtual std::string QueryString(std::string_view name, std::string_view defaultText);
    // The default when the value is missing; otherwise its first four bytes,
    // low byte first, whatever its type (missing bytes count as 0).
    virtual std::uint32_t QueryDWORD(std::string_view name, std::uint32_t defaultNumber);
    virtual bool SetValue(const ktRegistry_Value& value);
    // Opens the subkey, creating every missing key of its path, and moves there.
    virtual bool CreateKey(std::string_view subkey, REGSAM access);
    virtual ~ktRegistry_Key();

    void Close();
    bool OpenKey(std::string_view subkey, REGSAM access);
    // Holds `root` (a predefined root or the handle of another key object)
    // opened anew with the given access.
    bool OpenRootKey(HKEY root, REGSAM access);
    HKEY GetHKEY() const { return m_hKey; }
    bool DeleteValue(std::string_view name);
    // Deletes a subkey that has no subkeys; ERROR_SUCCESS or the failure.
    long DeleteKey(std::string_view subkey);
    long Flush();
    // Subkey names, ordered by name without regard to ASCII case.
    std::vector<std::string> EnumKeys();
    // Values in the order they were created.
    std::vector<ktRegistry_Value> EnumValues();

    HKEY m_hKey; // null (IsNull) when none is held

private:
    platform::Registry* Store();
    bool MoveTo(const platform::RegistryResult<HKEY>& key);

    std::shared_ptr<platform::Registry> m_pStore;
};
