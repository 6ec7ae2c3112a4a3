#pragma once
// A log sink for tests that appends every line to a list the test owns.

#include "common/Dialog_with_Logfile_and_Trigger.h"

#include <string>
#include <vector>

class ListLog final : public Dialog_with_Logfile_and_Trigger {
public:
    explicit ListLog(std::vector<std::string>& lines) : m_Lines(lines) {}
    void WriteLogLine(const std::string& text) override { m_Lines.push_back(text); }
    void Trigger(int) override {}

private:
    std::vector<std::string>& m_Lines;
};
