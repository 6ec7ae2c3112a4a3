#pragma once
// Shared by the configuration tests: a fixture with its own machine folder
// (registry store, scrambler settings) and a folder for files (the message
// files of MailConfigTest), and a dump of every member of the settings object
// as "name=value" lines, so two objects can be compared member by member.

#include "common/ktRegistry_Key.h"
#include "config/Zelmor_Configuration.h"
#include "message/MessageStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZELMOR_MACHINE_DIR", m_Machine.Path().c_str(), 1);
        // No dial-up layer unless a test installs one.
        setenv("ZELMOR_PPPD", (m_Machine.Path() / "no-pppd").c_str(), 1);
        setenv("ZELMOR_PPP_PEERS", (m_Machine.Path() / "peers").c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("ZELMOR_MACHINE_DIR");
        unsetenv("ZELMOR_PPPD");
        unsetenv("ZELMOR_PPP_PEERS");
    }

    // The path of `name` in the test's folder for files.
    std::string File(const std::string& name) const { return m_Work / name; }

    // A key object on HKEY_LOCAL_MACHINE\SOFTWARE\<path>, created when missing.
    static void Put(const std::string& path, const ktRegistry_Value& value)
    {
        ktRegistry_Key key(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(key.CreateKey("SOFTWARE\\" + path, KEY_ALL_ACCESS)) << path;
        ASSERT_TRUE(key.SetValue(value)) << path;
    }
    static void PutText(const std::string& path, const std::string& name, const std::string& text)
    {
        Put(path, ktRegistry_Value(name, std::string_view(text)));
    }
    static void PutNumber(const std::string& path, const std::string& name, std::uint32_t number)
    {
        Put(path, ktRegistry_Value(name, number));
    }
    static bool KeyExists(const std::string& path)
    {
        ktRegistry_Key key(HKEY_LOCAL_MACHINE);
        return key.OpenKey("SOFTWARE\\" + path, KEY_READ);
    }
    // "" when missing; texts as they are, numbers in decimal.
    static std::string Stored(const std::string& path, const std::string& name)
    {
        ktRegistry_Key key(HKEY_LOCAL_MACHINE);
        if (!key.OpenKey("SOFTWARE\\" + path, KEY_READ))
            return "<no key>";
        auto value = key.QueryValue(name);
        if (!value)
            return "<missing>";
        if (value->m_nType == REG_SZ)
            return value->GetString();
        return std::to_string(value->GetDWORD());
    }

    TempDir m_Machine;
    TempDir m_Work;
};

// For tests that build messages: their files go to m_Work, and names come from
// a counter in memory, so the machine's registry counter stays untouched.
class MailConfigTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        m_FolderBefore = TheMessageStore().Folder();
        TheMessageStore().SetFolder(m_Work.Path().string() + "/");
        TheMessageStore().Counter().SetStore(m_Counter);
    }
    void TearDown() override
    {
        static MemoryMessageCounterStore idle;
        TheMessageStore().Counter().SetStore(idle);
        TheMessageStore().SetFolder(m_FolderBefore);
        ConfigTest::TearDown();
    }

    MemoryMessageCounterStore m_Counter;

private:
    std::string m_FolderBefore; // the program folder, given back at the end
};

// The member of `row` of `c` as text, for comparing two settings objects.
struct SettingRow;
std::string ValueOf(const SettingRow& row, const Zelmor_Configuration& c);

// Every member of the settings object as "name" -> text: the settings
// table's rows under their value names, the lists with one entry per item
// ("Accounts[0].Server") and their size ("Accounts#"), the members that the
// store does not keep, and the program folder the settings read.
std::map<std::string, std::string> DumpConfiguration(const Zelmor_Configuration& c);

// The dump of what a save stores: the rows that it writes and the stored lists.
std::map<std::string, std::string> DumpStoredMembers(const Zelmor_Configuration& c);
