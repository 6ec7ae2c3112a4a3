#pragma once
// Zip archives that the antivirus tests build themselves: deflated members,
// or members marked encrypted (stored, the bytes as given), so that a test
// shows the engine an archive without a packing tool.

#include <string>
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
