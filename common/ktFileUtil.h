#pragma once
// File tests, folder listings and the character rule of the statistics file.
//
// Hostile input: ListFolder lists folders whose entries others may create
// (the pickup folder); names are returned as they are and never opened here.

#include <cstdint>
#include <string>
#include <vector>

// True when the status of the file or folder at `path` can be read.
bool FileExists(const std::string& path);

// The file's size in bytes as its lowest 32 bits; 0 when the status cannot be read.
std::uint32_t GetFileLength(const std::string& path);

// Fills `names` (emptied first) with the bare names of the entries matching
// `pattern`, a path whose last part may hold the wildcards "*" (any run of
// characters) and "?" (one character); without a "/" the working folder is
// searched. Letters match without regard to ASCII case, and a pattern ending
// in ".*" also matches names without a dot ("*.*" matches every name).
// With `folders` set only folders are listed, otherwise only the other
// entries; "." and ".." never are. The names come sorted by their bytes, so
// the order does not depend on the file system.
// Returns false when the folder cannot be read or no entry (counting "." and
// "..") matches the pattern.
bool ListFolder(std::vector<std::string>& names, const std::string& pattern, bool folders);

// Turns each "," of `text` into "." and each ";" into ",", in that order.
void ToCsvSeparators(std::string& text);
