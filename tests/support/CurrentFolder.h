#pragma once
// For the few tests whose subject is the current folder itself (that a name
// without a folder resolves there, or that nothing is read from or written to
// it): makes `folder` the current folder of the test process while the object
// lives, and the earlier one again when it goes. Every other test passes its
// folders as values.

#include <filesystem>

class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder) : m_Old(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolder() { std::filesystem::current_path(m_Old); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path m_Old;
};
