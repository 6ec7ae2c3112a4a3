#pragma once
// The reversible scrambler of stored account passwords, in two versions.
// Every character becomes a one-byte code (digits 1-10, capitals 11-36, small
// letters 37-62); the codes of a key are added modulo 63 position by position,
// the key wrapping at its length. Results have the length of their input.
//
// Version 1 (EncryptString/DecryptString) adds the scrambler phrase and then
// the key; every character other than a letter or digit becomes a blank, so
// the scrambled text holds only letters, digits and blanks.
// Version 2 (EncryptString2/DecryptString2) adds the key alone; every other
// byte from 1 to 127 passes through unchanged in its place, and a byte from
// 128 to 255 is scrambled like the letter or digit code byte - 128, so it
// does not come back (callers compare the round trip).
//
// Texts are taken as bytes; nothing here fails on a text. An empty key with a
// non-empty text throws std::invalid_argument. The two-argument version-1
// operations take the phrase from the scrambler settings (ktScramblerSettings)
// and throw ktException when those cannot be loaded.

#include <string>
#include <vector>

using ScramblerCodes = std::vector<unsigned char>;

// ---- Version 1 ----
std::string EncryptString(const std::string& text, const std::string& key);
std::string DecryptString(const std::string& text, const std::string& key);
// The same with the phrase given instead of taken from the settings.
std::string EncryptString(const std::string& text, const std::string& key, const std::string& phrase);
std::string DecryptString(const std::string& text, const std::string& key, const std::string& phrase);

// Letters and digits to 1-62, everything else to 0.
ScramblerCodes MapCharsToCodes(const std::string& text);
// 0 and codes above 62 give a blank.
std::string MapCodesToChars(const ScramblerCodes& codes);
// code := (code + key code) mod 63.
void AddKeyCodes(ScramblerCodes& codes, const ScramblerCodes& keyCodes);
// code := code - key code, plus 63 when negative.
void SubtractKeyCodes(ScramblerCodes& codes, const ScramblerCodes& keyCodes);

// ---- Version 2 ----
std::string EncryptString2(const std::string& text, const std::string& key);
std::string DecryptString2(const std::string& text, const std::string& key);

// Letters and digits to 1-62, any other byte b to (b + 128) mod 256.
ScramblerCodes MapCharsToCodes2(const std::string& text);
// 0 blank; 1-10 digits; 11-36 capitals; 37-63 code + 60; 64-128 blank;
// 129-255 code - 128.
std::string MapCodesToChars2(const ScramblerCodes& codes);
// Codes below 128: (code + key code) mod 63; others stay. The key index moves on at every position.
void AddKeyCodes2(ScramblerCodes& codes, const ScramblerCodes& keyCodes);
// Codes below 128: (code - key code) mod 63, taken as 0 to 62 also for key
// codes above 62 (key characters other than letters and digits); others stay.
void SubtractKeyCodes2(ScramblerCodes& codes, const ScramblerCodes& keyCodes);
