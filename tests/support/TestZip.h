#pragma once
// Zip archives that the antivirus tests build themselves: deflated members,
// or members marked encrypted (stored, the bytes as given), so that a test
// shows the engine an archive without a packing tool; and mails that carry
// them.

#include <string>
#include <utility>
#include <vector>

struct ZipMember {
    std::string name;
    std::string content;
};

// The bytes of a zip file holding `members` in order.
std::string ZipOf(const std::vector<ZipMember>& members, bool encrypted = false);

// A zip that holds `content` as `name` inside `depth` - 1 further zips
// (depth 1: a zip of the file itself).
std::string NestedZip(const std::string& name, const std::string& content, unsigned depth);

// A multipart mail of `parts` (content type, body): a text part as it is,
// any other as a base64 attachment.
std::string MailWithParts(const std::vector<std::pair<std::string, std::string>>& parts);
