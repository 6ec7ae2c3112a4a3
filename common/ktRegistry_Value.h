#pragma once
// One registry value: its name, type and bytes, as read from or written to a
// key by ktRegistry_Key. The bytes are owned by the value.

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Value types of the registry. Other numbers read from the store are kept as they are.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

class ktRegistry_Value {
public:
    // REG_NONE without data.
    explicit ktRegistry_Value(std::string name);
    // A copy of `count` bytes with the given type; REG_SZ data gets a NUL
    // appended to the copy (size count + 1), so GetString always ends.
    ktRegistry_Value(std::string name, const void* bytes, std::uint32_t count, std::uint32_t type);
    // REG_BINARY copy of `count` bytes.
    ktRegistry_Value(std::string name, const void* bytes, std::uint32_t count);
    // REG_DWORD: four bytes, low byte first.
    ktRegistry_Value(std::string name, std::uint32_t number);
    // REG_BINARY of two bytes, low byte first (only for an exact 16-bit argument).
    template <std::same_as<std::uint16_t> T>
    ktRegistry_Value(std::string name, T number)
        : ktRegistry_Value(std::move(name),
                           std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(number & 0xFF),
                                                       static_cast<std::uint8_t>(number >> 8)}
                               .data(),
                           2u)
    {
    }
    // REG_BINARY of one byte (only for an exact 8-bit argument).
    template <std::same_as<std::uint8_t> T>
    ktRegistry_Value(std::string name, T number) : ktRegistry_Value(std::move(name), &number, 1u)
    {
    }
    // REG_SZ: the text and its terminating NUL (size length + 1).
    ktRegistry_Value(std::string name, std::string_view text);

    virtual ~ktRegistry_Value();
    ktRegistry_Value(ktRegistry_Value&&) noexcept = default;
    ktRegistry_Value& operator=(ktRegistry_Value&&) noexcept = default;

    // The data as a NUL-terminated text when the type is REG_SZ, otherwise null.
    const char* GetString() const;
    // The first four data bytes, low byte first; missing bytes count as 0.
    std::uint32_t GetDWORD() const;

    std::string m_Name;
    std::unique_ptr<std::uint8_t[]> m_pData; // null when there is no data
    std::uint32_t m_nSize = 0;               // data bytes handed to the registry on a write
    std::uint32_t m_nType = REG_NONE;
};
