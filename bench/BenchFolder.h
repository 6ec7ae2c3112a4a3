#pragma once
// A temporary working folder for one benchmark: made and entered on
// construction, left and removed when the object goes.

#include "tests/support/TempDir.h"

#include <filesystem>

class BenchFolder {
public:
    BenchFolder() : m_Old(std::filesystem::current_path()) { std::filesystem::current_path(m_Dir.Path()); }
    ~BenchFolder() { std::filesystem::current_path(m_Old); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Dir.Path(); }

private:
    TempDir m_Dir;
    std::filesystem::path m_Old;
};
