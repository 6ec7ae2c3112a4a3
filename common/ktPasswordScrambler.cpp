/*
 * Turns text into small codes, shifts each code by the code at the same position of a repeating
 * key, and turns the codes back into characters. Version 1 gives digits and letters codes 1 to 62
 * and every other byte 0, which comes back as a blank; EncryptString adds the codes of the phrase
 * and then of the key, DecryptString subtracts them, all modulo 63. Version 2 uses only the key,
 * and gives bytes that are not letters or digits codes that the key steps leave alone. The
 * two-argument forms take the phrase from the scrambler settings.
 */
#include "common/ktPasswordScrambler.h"

#include "common/ktScramblerSettings.h"

#include <stdexcept>

namespace {

constexpr int kCodeModulus = 63;
// Version-2 codes from here on mark bytes that pass through unchanged.
constexpr int kPassThroughMark = 128;

// '0' gives 1, '9' 10, 'A' 11, 'Z' 36, 'a' 37 and 'z' 62; the code 0 is left free.
int LetterOrDigitCode(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - 47;
    if (c >= 'A' && c <= 'Z')
        return c - 54;
    if (c >= 'a' && c <= 'z')
        return c - 60;
    return -1;
}

// The reverse of LetterOrDigitCode: the character of a code from 1 up to
// `lastCode`, or 0 for any other code.
char LetterOrDigitOf(unsigned char code, int lastCode)
{
    if (code >= 1 && code <= 10)
        return static_cast<char>(code + 47);
    if (code >= 11 && code <= 36)
        return static_cast<char>(code + 54);
    if (code >= 37 && code <= lastCode)
        return static_cast<char>(code + 60);
    return 0;
}

// Applies `step` to each code with the key code of its position; the key
// index starts at 0 and wraps at the key's length.
template <typename Step> void WalkWithKey(ScramblerCodes& codes, const ScramblerCodes& keyCodes, Step step)
{
    // Empty text returns before the key is checked, so an empty key is accepted for it.
    if (codes.empty())
        return;
    if (keyCodes.empty())
        throw std::invalid_argument("the scrambler key is empty");
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<unsigned char>(step(codes[i], keyCodes[i % keyCodes.size()]));
}

int Modulo63(int value)
{
    // The % of C++ keeps the sign of a negative value; adding 63 and taking % again gives, for
    // example, 58 for -5.
    return ((value % kCodeModulus) + kCodeModulus) % kCodeModulus;
}

} // namespace

ScramblerCodes MapCharsToCodes(const std::string& text)
{
    ScramblerCodes codes;
    codes.reserve(text.size());
    for (char c : text) {
        const int code = LetterOrDigitCode(static_cast<unsigned char>(c));
        codes.push_back(static_cast<unsigned char>(code < 0 ? 0 : code));
    }
    return codes;
}

std::string MapCodesToChars(const ScramblerCodes& codes)
{
    std::string text;
    text.reserve(codes.size());
    for (unsigned char code : codes) {
        const char c = LetterOrDigitOf(code, 62);
        text += c != 0 ? c : ' ';
    }
    return text;
}

void AddKeyCodes(ScramblerCodes& codes, const ScramblerCodes& keyCodes)
{
    // Two codes of at most 62 add up to at most 124, so one % brings the sum back to 0 to 62.
    WalkWithKey(codes, keyCodes, [](int code, int key) { return (code + key) % kCodeModulus; });
}

void SubtractKeyCodes(ScramblerCodes& codes, const ScramblerCodes& keyCodes)
{
    WalkWithKey(codes, keyCodes, [](int code, int key) {
        const int value = code - key;
        // A difference of two codes from 0 to 62 lies from -62 to 62, so adding 63 once is enough.
        return value < 0 ? value + kCodeModulus : value;
    });
}

std::string EncryptString(const std::string& text, const std::string& key, const std::string& phrase)
{
    ScramblerCodes codes = MapCharsToCodes(text);
    AddKeyCodes(codes, MapCharsToCodes(phrase));
    AddKeyCodes(codes, MapCharsToCodes(key));
    return MapCodesToChars(codes);
}

std::string DecryptString(const std::string& text, const std::string& key, const std::string& phrase)
{
    ScramblerCodes codes = MapCharsToCodes(text);
    SubtractKeyCodes(codes, MapCharsToCodes(key));
    SubtractKeyCodes(codes, MapCharsToCodes(phrase));
    return MapCodesToChars(codes);
}

std::string EncryptString(const std::string& text, const std::string& key)
{
    return EncryptString(text, key, GetScramblerSettings().m_ScramblerPhrase);
}

std::string DecryptString(const std::string& text, const std::string& key)
{
    return DecryptString(text, key, GetScramblerSettings().m_ScramblerPhrase);
}

ScramblerCodes MapCharsToCodes2(const std::string& text)
{
    ScramblerCodes codes;
    codes.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const int code = LetterOrDigitCode(byte);
        // '-' (45) gives 173, which MapCodesToChars2 turns back into 45.
        codes.push_back(static_cast<unsigned char>(code < 0 ? (byte + kPassThroughMark) % 256 : code));
    }
    return codes;
}

std::string MapCodesToChars2(const ScramblerCodes& codes)
{
    std::string text;
    text.reserve(codes.size());
    for (unsigned char code : codes) {
        if (const char c = LetterOrDigitOf(code, 63); c != 0)
            text += c;
        else if (code > kPassThroughMark)
            text += static_cast<char>(code - kPassThroughMark);
        else
            text += ' ';
    }
    return text;
}

void AddKeyCodes2(ScramblerCodes& codes, const ScramblerCodes& keyCodes)
{
    // A key byte that is no letter or digit still shifts the text by its code, taken modulo 63.
    WalkWithKey(codes, keyCodes,
                [](int code, int key) { return code < kPassThroughMark ? (code + key) % kCodeModulus : code; });
}

void SubtractKeyCodes2(ScramblerCodes& codes, const ScramblerCodes& keyCodes)
{
    // Modulo63 is used here because a key code may be larger than 62.
    WalkWithKey(codes, keyCodes,
                [](int code, int key) { return code < kPassThroughMark ? Modulo63(code - key) : code; });
}

std::string EncryptString2(const std::string& text, const std::string& key)
{
    ScramblerCodes codes = MapCharsToCodes2(text);
    AddKeyCodes2(codes, MapCharsToCodes2(key));
    return MapCodesToChars2(codes);
}

std::string DecryptString2(const std::string& text, const std::string& key)
{
    ScramblerCodes codes = MapCharsToCodes2(text);
    SubtractKeyCodes2(codes, MapCharsToCodes2(key));
    return MapCodesToChars2(codes);
}
