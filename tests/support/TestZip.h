#pragma once
// Zip archives that the antivirus tests build themselves, in the forms the
// engine meets in mail: deflated members, encrypted ones, members in the
// Zip64 form, members of many megabytes of zeros (small once packed), and a
// directory cut off; and mails that carry them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ZipMember {
    std::string name;
    std::string content;
    // Zero bytes before `content`: a large member that packs small (a zip bomb).
    std::uint64_t zeros = 0;
    // Packed by another tool: the member's data as it stands in the zip,
    // packed by `method` (the zip method number), instead of deflating it.
    std::string packed{};
    std::uint16_t method = 8;
};

enum class ZipForm {
    Plain,     // deflated members
    Encrypted, // deflated, then encrypted with kTestZipPassword (the traditional zip encryption)
    Zip64,     // deflated, each member's header in the Zip64 form, as a streaming writer makes it
};

inline constexpr const char* kTestZipPassword = "secret";

// The bytes of a zip file holding `members` in order.
std::string ZipOf(const std::vector<ZipMember>& members, ZipForm form = ZipForm::Plain);

// `zip` without the end record of its directory, as a cut transfer leaves it.
std::string WithoutEndRecord(const std::string& zip);

// A zip that holds `content` as `name` inside `depth` - 1 further zips
// (depth 1: a zip of the file itself).
std::string NestedZip(const std::string& name, const std::string& content, unsigned depth);

// A multipart mail of `parts` (content type, body): a text part as it is,
// any other as a base64 attachment.
std::string MailWithParts(const std::vector<std::pair<std::string, std::string>>& parts);
