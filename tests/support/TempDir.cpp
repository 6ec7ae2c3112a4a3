/*
 * Creates a uniquely named folder under the system's temporary folder and removes it with all its
 * contents on destruction.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors while removing are collected here instead of thrown, so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
