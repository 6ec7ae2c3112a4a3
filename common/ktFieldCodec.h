#pragma once
// The field codec of the configuration text and the rule texts, and the line
// checksum that protects each chunk of configuration text on the wire.
//
// A line is a sequence of fields, each followed by ";". Inside a field ";" is
// written "?s", "?" is written "?q", and a CR and an LF are written "?r" and
// "?n", so a text setting with a line break can neither end a chunk of the
// configuration exchange (whose replies end in CR) early nor break a line of
// a text format; every other byte stands for itself. A text written before
// CR and LF were escaped holds no "?r" or "?n" (its "?" are all "?q") and
// reads as it always did.
// A checksum is three decimal digits ("000" to "255"): the byte sum of the text
// modulo 256, appended directly after the text.
//
// Hostile input: lines and chunks arrive over the administration connection;
// every function reads only within the text it is given and numbers are read
// with a range check. None of these functions fails.

#include <string>
#include <string_view>

// The text with every ";" replaced by "?s", every "?" by "?q", every CR by
// "?r" and every LF by "?n".
std::string EscapeField(std::string_view text);

// Every "?s" replaced by ";" first, then "?r" by CR and "?n" by LF, then every
// "?q" by "?"; the inverse of EscapeField for every text.
std::string UnescapeField(std::string_view escaped);

// Takes the first field off the front of `line` (up to its ";", or the whole
// line when there is none) and returns it unescaped. An empty line gives an
// empty field and stays empty.
std::string CutField(std::string& line);

// CutField, read as a decimal integer: leading white space is skipped, an
// optional sign and digits are read, the rest is ignored. A field that does not
// start with a number, or whose number does not fit an int, gives 0.
int CutFieldInt(std::string& line);

// CutFieldInt, true for every value but 0.
bool CutFieldBool(std::string& line);

// The same three on a view of the remaining text, which moves past the field:
// a long text is read field by field without moving its bytes.
std::string CutField(std::string_view& rest);
int CutFieldInt(std::string_view& rest);
bool CutFieldBool(std::string_view& rest);

// Appends the three checksum digits of `text` to it.
void AppendLineChecksum(std::string& text);

// Cuts the last three characters off `text` and returns true when they are the
// checksum of what remains. A text shorter than three characters gives false
// and stays unchanged; otherwise the digits stay cut whatever the outcome.
bool VerifyLineChecksum(std::string& text);

// A second codec for list texts: "|" becomes "?p", "?" "?q", "{" "?b" and
// "}" "?c". Kept beside the field codec for list-valued texts.
std::string EscapeListField(std::string_view text);

// Replaces "?p" by "|", then "?b" by "{", then "?c" by "}", then "?q" by "?".
std::string UnescapeListField(std::string_view escaped);
