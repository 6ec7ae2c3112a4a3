#pragma once
// One-call access to a value of HKEY_LOCAL_MACHINE\Software\key1\key2 (the
// callers pass the product key "Zelmor" and a section such as "General").
// Texts are REG_SZ, flags REG_DWORD 0 or 1 (any other number reads as set),
// numbers REG_DWORD.
//
// The writers create missing keys below "Software" and report nothing: a value
// that could not be written is simply missing at the next read. The readers
// never fail and create nothing: a missing key or value gives the default; a
// text value of another type than REG_SZ gives an empty text.

#include <cstdint>
#include <string>
#include <string_view>

void SetRegString(std::string_view key1, std::string_view key2, std::string_view name, std::string_view text);
std::string GetRegString(std::string_view key1, std::string_view key2, std::string_view name,
                         std::string_view defaultText);
void SetRegBool(std::string_view key1, std::string_view key2, std::string_view name, bool flag);
bool GetRegBool(std::string_view key1, std::string_view key2, std::string_view name, bool defaultFlag);
void SetRegDWORD(std::string_view key1, std::string_view key2, std::string_view name, std::uint32_t number);
std::uint32_t GetRegDWORD(std::string_view key1, std::string_view key2, std::string_view name,
                          std::uint32_t defaultNumber);
