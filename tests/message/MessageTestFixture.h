#pragma once
// A fixture for message tests: a temporary folder of the message files (the
// message store's folder, the program folder of the process), a manual clock for the store's waits, and a fresh
// counter store with a fixed date; ChangeSettings gives a message settings of
// its own.

#include "message/MessageStore.h"
#include "message/cMessage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Gives `m` a settings value of its own: the one it reads, changed by `change`.
inline void ChangeSettings(cMessage& m, const std::function<void(HeaderAnalysisSettings&)>& change)
{
    HeaderAnalysisSettings settings = m.AnalysisSettings();
    change(settings);
    m.SetAnalysisSettings(std::make_shared<const HeaderAnalysisSettings>(std::move(settings)));
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageStore& store = TheMessageStore();
        m_FolderBefore = store.Folder();
        store.SetFolder(m_Dir.Path().string() + "/");
        store.SetClock(m_Clock);
        store.Counter().SetStore(m_Counter);
        store.Counter().SetNow([this] { return m_Now; });
    }

    void TearDown() override
    {
        static MemoryMessageCounterStore idle;
        MessageStore& store = TheMessageStore();
        store.SetFolder(m_FolderBefore);
        store.SetClock(platform::SystemClock());
        store.Counter().SetStore(idle);
        store.Counter().SetNow([] { return std::time(nullptr); });
    }

    // The path of `name` in the test's folder.
    std::string File(const std::string& name) const { return m_Dir / name; }

    // Local noon of the given date.
    static std::time_t LocalTime(int year, int month, int day, int hour = 12)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }

    // A message fed with `text` and flushed.
    static void Feed(cMessage& m, const std::string& text)
    {
        m.AddData(text);
        m.Flush();
    }

    TempDir m_Dir;
    platform::ManualClock m_Clock;
    MemoryMessageCounterStore m_Counter;
    std::time_t m_Now = LocalTime(2024, 3, 5);

private:
    std::string m_FolderBefore; // the program folder, given back at the end
};
