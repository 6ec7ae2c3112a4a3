#pragma once
// Transfer encodings of Internet mail: the Base64 encoder used for proxy
// credentials, and decoders of Base64, quoted-printable and uuencoded text.
//
// Hostile input: the decoders read text from mail and downloads. They read
// only within the text they are given, never compute a size or count from a
// malformed length, and never produce more bytes than the text holds
// characters, so the input size that the caller accepted bounds the output.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Base64 characters per line of encoder output; each full line ends in CR LF.
inline constexpr std::size_t kBase64LineLength = 72;

class CBase64Coding {
public:
    CBase64Coding() = default;
    virtual ~CBase64Coding() = default;

    // Sets `target` to the Base64 text of the source bytes: lines of 72
    // characters, each followed by CR LF, the last line padded with "=" and
    // without a line break (so a text of a multiple of 72 characters ends with
    // CR LF). An empty source gives an empty text. Always returns true.
    virtual bool Encode(std::string_view source, std::string& target);
};

// Sets `output` to the bytes of the Base64 text. Blanks, tabs, CR and LF are
// ignored anywhere. Returns false, leaving `output` as it was, when a character
// lies outside the alphabet, when the length is not a multiple of 4, or when
// "=" stands anywhere but as the last one or two characters.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& output);

// Appends the bytes of the quoted-printable text to `output`: soft line breaks
// ("=" CR LF) vanish, "=" and two hexadecimal digits give that byte, an "=" with
// fewer than two characters after it is dropped. Always returns true.
bool DecodeQuotedPrintable(std::string_view text, std::vector<std::uint8_t>& output);

// Appends the bytes of the uuencoded lines of `text` to `output`. Only lines
// ended by LF are read; the "begin" and "end" lines, empty lines and a lone "`"
// are skipped, and so is a line whose length character is below 32 or above 127
// or which lacks characters for its byte count. Always returns true.
bool DecodeUU(std::string_view text, std::vector<std::uint8_t>& output);
