#pragma once
// Finding e-mail addresses and dotted IPv4 addresses in a text, usually the
// value of a mail header. These functions decide what the system treats as an
// address; they keep no state, never fail, and may be called from any thread.
//
// Hostile input: header values come from received mail. The scans read only
// within the text, and every result is a substring of it, so a call adds at most
// as many bytes to a list as the text holds.

#include <string>
#include <string_view>
#include <vector>

// True when `c` may stand in an address. The strict class (letters, digits and
// "+-.@^_`{}") is what an address may begin and end with; the wider class adds
// "!#$%&'*/=~", allowed inside. Bytes 128 to 255 are never address characters.
bool IsAddressChar(char c, bool strict);

// Appends every valid address of `text`, ASCII letters lower-cased, to `list`
// in the order of the text; the list is not cleared and duplicates are kept.
// Bytes of 0x80 and above belong to a local part (they end a domain). A quoted
// run joined to a local part or standing right before "@" is part of it, kept
// whole with its quotes ("a b"@x.example, john"x"@b.example); other quoted
// text never yields an address (a backslash inside quotes ends the quoted run,
// an unclosed run hides the rest). A valid address has one "@" outside quotes,
// neither first nor last, a "." in its domain, no "_", "-" or "." at either
// end of the domain and no "." at either end of the local part.
void ExtractAddresses(std::string_view text, std::vector<std::string>& list);

// True when `address` (an address as ExtractAddresses finds it) can stand in
// an SMTP envelope as it is: a local part of dot-separated atoms (address
// characters other than "@", and bytes of 0x80 and above) or one quoted string
// of printable ASCII and blanks (a backslash quoting one such character), then
// "@" and a domain of dot-separated labels of letters, digits, "-" and "_".
// ExtractAddresses also accepts what a header may show but a server refuses
// (several quoted runs, blanks outside quotes, "!" or "=" in a domain).
bool IsEnvelopeAddress(std::string_view address);

// Sets `output` to the addresses of `text`, each followed by one blank; an
// empty text when there is none.
void JoinAddresses(std::string_view text, std::string& output);

// The text that JoinAddresses produces for `text`.
std::string GetAddressList(std::string_view text);

// True for "0" to "9" and ".".
bool IsDigitOrDot(char c);

// Appends every valid dotted IPv4 address of `text` to `list`, exactly as
// written there (leading zeros kept), in order and with duplicates. A candidate
// is a maximal run of digits and dots with exactly three dots, four non-empty
// parts and every part below 256.
void ExtractIPv4Addresses(std::string_view text, std::vector<std::string>& list);

// The four parts of a dotted address in reverse order ("1.2.3.4" gives
// "4.3.2.1"), or an empty text when the first three parts are not all there.
// The parts are not checked as numbers.
std::string ReverseIPv4(std::string_view address);

// The lower-cased domain of the first valid address of `text`, or an empty
// text. Unlike ExtractAddresses, quoted text is scanned like the rest, an
// address may begin and end with any address character, and only the domain is
// checked.
std::string GetFirstAddressDomain(std::string_view text);

// For the value of a Received header: the addresses of the words that follow
// the word "for", each word contributing its addresses (as GetAddressList) and
// two blanks, until one of the words "envelope-sender", "envelope-from",
// "sender", "smtp-auth" or "env-from" stops the collection; a later "for"
// starts it again. Words are compared with regard to case. Empty when the text
// has no "for".
std::string GetReceivedForAddresses(std::string_view text);
