#pragma once
// Shared by the antivirus tests: a program folder with an "AV" folder that
// holds the test signature database, a file list that matches it, and a log
// sink that records its lines.

#include "ZelmorSrv/antivirus/AvFileList.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "tests/support/ProgramFolderForTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSignatures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class RecordingLog : public Dialog_with_Logfile_and_Trigger {
public:
    void WriteLogLine(const std::string& text) override { lines.push_back(text); }
    void Trigger(int) override {}
    bool Logged(const std::string& part) const
    {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

class AntivirusFolderTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(av); }

    // Writes the test database into "AV" and the list that matches the folder.
    void InstallSignatures()
    {
        WriteTestSignatures(av);
        SaveListOfFolder();
    }
    void SaveListOfFolder() { ASSERT_TRUE(ListAvFolder(folder).Save(folder + kAvServerList)); }

    TempDir dir;
    std::string folder = dir.Path().string() + "/"; // the program folder
    std::string av = folder + "AV";
    const ProgramFolderForTest programFolder{folder};
    RecordingLog log;
};
