#pragma once
// Whole files as bytes, for setting up and checking test folders.

#include <string>
#include <string_view>

// The bytes of the file (up to 64 MB), or an empty text when it cannot be read.
std::string ReadTextFile(const std::string& path);

// Creates or replaces the file with `bytes`. Throws std::runtime_error when it cannot.
void WriteTextFile(const std::string& path, std::string_view bytes);
