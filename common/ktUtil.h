#pragma once
// Stateless helpers shared by the subsystems: date stamps, text clean-up and
// conversion, number codings and the local host name.
//
// Hostile input: the text helpers and conversions take texts from servers,
// mail and configuration; none of them keeps or formats the text as a format
// string, and StringToDouble reads at most kMaxDoubleTextLength bytes.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// ---- Date and time stamps (local time) -----------------------------------

// "YYYYMMDD" of the given time, or of now.
std::string GetDateStamp(std::time_t when);
std::string GetDateStamp();

// "YYYYMMDDhhmmss" of the given time, or of now (24-hour clock).
std::string GetDateTimeStamp(std::time_t when);
std::string GetDateTimeStamp();

// A complete header line "Date: Mon, 05 Mar 2007 14:03:09 +0100\r\n" with
// English names, in local time with its offset from UTC, of the given time or
// of now: the Date header of every mail the service writes itself.
std::string GetRfc822DateLine(std::time_t when);
std::string GetRfc822DateLine();

// ---- Texts ----------------------------------------------------------------

// A copy holding only the bytes 32 to 127.
std::string StripControlChars(std::string_view text);

// The text unchanged: user names are taken as they come (texts are UTF-8).
std::string OemToAnsiText(std::string_view text);

// The second word, words being separated by runs of blanks (not tabs);
// leading blanks are skipped. "" when there is no second word.
std::string GetSecondWord(std::string_view text);

// The text trimmed of white space at both ends, then without one enclosing
// pair of double quotation marks; a lone quotation mark gives "".
std::string StripQuotes(std::string_view text);

// Each of " & ; ? ' replaced by "-".
std::string MakeSafeText(std::string_view text);

// Each of / \ * ? < > | replaced by "-"; colons and double quotes stay.
std::string MakeSafeFileName(std::string_view text);

// A copy with the ASCII letters lower-cased.
std::string ToLowerCopy(std::string_view text);

// A copy with every "\" replaced by "/".
std::string ToForwardSlashes(std::string_view text);

// The part after the last "-" ("" when "-" ends the text); the whole text
// when it holds none.
std::string AfterLastDash(std::string_view text);

// The text decoded as UTF-7 into wide characters (UTF-32 on Linux); when it
// is not valid UTF-7 it is decoded as UTF-8 instead, and when it is not that
// either, each byte stands for the character of the same number.
std::wstring Utf7ToWide(std::string_view text);

// The text trimmed of white space, read as a decimal integer: optional sign,
// digits up to the first other character; 0 when there are none.
// Throws ktException "failed to convert %s to an integer" when the value
// does not fit into an int.
int StringToInt(const std::string& text);

// As StringToInt, true for any value but 0. Throws ktException
// "failed to convert %s to a boolean" when the value does not fit into an int.
bool StringToBool(const std::string& text);

// At most this many leading bytes of a text are read by StringToDouble.
inline constexpr std::size_t kMaxDoubleTextLength = 1023;

// The text with "." turned into the locale's decimal separator, read as a
// decimal floating-point number up to the first character that does not
// belong to one (0 when none is there). Hexadecimal forms, "inf" and "nan"
// are not numbers here.
double StringToDouble(std::string_view text);

// ---- Numbers and host -------------------------------------------------------

// Packed BCD: high nibble * 10 + low nibble.
int BcdToBinary(std::uint8_t bcd);

// Packed BCD of 0 to 99: (value / 10) * 16 + value % 10.
std::uint8_t BinaryToBcd(int value);

std::uint32_t SwapBytes32(std::uint32_t value);
std::uint16_t SwapBytes16(std::uint16_t value);

// The local host's name as gethostname reports it; "" when it cannot be had.
std::string GetLocalHostName();
