#pragma once
// A temporary folder for one benchmark, made the folder of the message files
// on construction; removed, and the message store's folder cleared, when the
// object goes. The current folder is never changed.

#include "message/MessageStore.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>

class BenchFolder {
public:
    BenchFolder() { TheMessageStore().SetFolder(Folder()); }
    ~BenchFolder() { TheMessageStore().SetFolder({}); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_Dir.Path(); }
    // The folder, ending with "/", as the settings and the message store take it.
    std::string Folder() const { return m_Dir.Path().string() + "/"; }

private:
    TempDir m_Dir;
};
