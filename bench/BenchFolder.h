#pragma once
// A temporary folder for one benchmark, made the program folder (the folder
// of the message files) on construction; removed, and the program folder
// before given back, when the object goes. The current folder is never changed.

#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>

class BenchFolder {
public:
    const std::filesystem::path& Path() const { return m_Dir.Path(); }

private:
    TempDir m_Dir;
    ProgramFolderForTest m_ProgramFolder{m_Dir.Path().string() + "/"};
};
