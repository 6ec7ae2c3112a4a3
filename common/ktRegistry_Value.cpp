/*
 * Builds registry values by copying their bytes into an owned buffer, and reads them back as text
 * or as a little-endian number.
 */
#include "common/ktRegistry_Value.h"

#include <cstring>

ktRegistry_Value::ktRegistry_Value(std::string name) : m_Name(std::move(name)) {}

ktRegistry_Value::ktRegistry_Value(std::string name, const void* bytes, std::uint32_t count, std::uint32_t type)
    : m_Name(std::move(name)), m_nType(type)
{
    // A null source counts as no bytes. A REG_SZ built from null still gets size 1, holding only
    // the NUL, and reads as an empty text.
    if (bytes == nullptr)
        count = 0;
    // For example, "abc" as REG_SZ has count 3 and size 4, with the bytes a b c 0.
    m_nSize = type == REG_SZ ? count + 1 : count;
    if (m_nSize == 0)
        return;
    m_pData = std::make_unique<std::uint8_t[]>(m_nSize); // zero-filled: the appended NUL
    if (count > 0)
        std::memcpy(m_pData.get(), bytes, count);
}

ktRegistry_Value::ktRegistry_Value(std::string name, const void* bytes, std::uint32_t count)
    : ktRegistry_Value(std::move(name), bytes, count, REG_BINARY)
{
}

ktRegistry_Value::ktRegistry_Value(std::string name, std::uint32_t number) : m_Name(std::move(name)), m_nType(REG_DWORD)
{
    m_nSize = 4;
    m_pData = std::make_unique<std::uint8_t[]>(m_nSize);
    for (std::uint32_t i = 0; i < 4; ++i)
        m_pData[i] = static_cast<std::uint8_t>(number >> (8 * i));
}

ktRegistry_Value::ktRegistry_Value(std::string name, std::string_view text)
    : ktRegistry_Value(std::move(name), text.data(), static_cast<std::uint32_t>(text.size()), REG_SZ)
{
}

ktRegistry_Value::~ktRegistry_Value() = default;

const char* ktRegistry_Value::GetString() const
{
    if (m_nType != REG_SZ || !m_pData)
        return nullptr;
    return reinterpret_cast<const char*>(m_pData.get());
}

std::uint32_t ktRegistry_Value::GetDWORD() const
{
    std::uint32_t number = 0;
    // A two-byte value 34 12 reads as 0x1234; a value without data reads as 0.
    for (std::uint32_t i = 0; i < 4 && i < m_nSize && m_pData; ++i)
        number |= static_cast<std::uint32_t>(m_pData[i]) << (8 * i);
    return number;
}
