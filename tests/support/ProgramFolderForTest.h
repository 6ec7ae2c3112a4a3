#pragma once
// Makes `folder` (ending with "/") the program folder of the process, the
// message store's folder that the settings read too, for the life of the
// object, and gives the folder before back at its end.

#include "message/MessageStore.h"

#include <string>

class ProgramFolderForTest {
public:
    explicit ProgramFolderForTest(const std::string& folder) : m_Before(TheMessageStore().Folder())
    {
        TheMessageStore().SetFolder(folder);
    }
    ~ProgramFolderForTest() { TheMessageStore().SetFolder(m_Before); }
    ProgramFolderForTest(const ProgramFolderForTest&) = delete;
    ProgramFolderForTest& operator=(const ProgramFolderForTest&) = delete;

private:
    std::string m_Before;
};
