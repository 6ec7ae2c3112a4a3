#pragma once
// Helpers of the header analysis that other message operations share. The
// analysis itself is cMessage::AnalyseLine (cMessage.h), implemented in
// HeaderAnalysis.cpp.
//
// Hostile input: header names and values come from received mail; both
// functions read only within their text, and the patterns run under the
// match limit of platform::Regex.

#include <string>
#include <string_view>

// True when an upper-cased header name may begin a header: not empty, none of
// ";", " ", "." and ",", and its first byte one of the letters A to Z.
bool IsValidHeaderName(std::string_view upperName);

// The upper-cased name of the header that `line` begins (the text before its
// first ":", when that is a valid name), or "" when the line continues a
// header or is no header line.
std::string HeaderNameOf(std::string_view line);

// The MIME boundary that a Content-Type line declares: `lower` is the line in
// lower case; the boundary starts one byte after "boundary=" (which skips an
// opening quote) and runs to the next double quote or the end of the line.
// "" when the line holds no "boundary=" or the boundary is shorter than 4 bytes.
std::string BoundaryParameter(std::string_view lower);

// The text with every match of the start pattern removed (when its switch is
// on), then every match of the end pattern (when its switch is on). Patterns
// are Perl-syntax expressions matched without regard to case, applied once
// over the whole text; the case of the rest is kept. Compiled patterns are
// cached per thread, one slot per pattern, and compiled anew when the text of
// a pattern changes. Throws ktException when a pattern does not compile or a
// match runs into the match limit.
std::string StripRecipientPatterns(std::string_view text, bool startOn, const std::string& startPattern, bool endOn,
                                   const std::string& endPattern);
