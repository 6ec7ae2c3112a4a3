/*
 * Tests the registry wrappers on a machine store that the fixture points at a fresh temporary
 * folder through an environment variable. It covers ktRegistry_Value construction, the Get/SetReg
 * helpers, which take a product, a section and a value name, and ktRegistry_Key navigation.
 * Results are read back through the helpers, through ktRegistry_Key, or through the platform store
 * underneath to see the raw type and bytes. Cases cover type conversion, readers that return
 * defaults and create nothing, names that ignore case but keep their first spelling, handles that
 * stay put on failure, deletion rules, and a transaction that holds back writes until commit.
 */
#include "common/ktRegistryHelpers.h"
#include "common/ktRegistry_Key.h"
#include "common/ktRegistry_Value.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

std::vector<std::uint8_t> DataOf(const ktRegistry_Value& value)
{
    // A value without data gives an empty vector; otherwise m_nSize bytes are copied from m_pData.
    if (!value.m_pData)
        return {};
    return std::vector<std::uint8_t>(value.m_pData.get(), value.m_pData.get() + value.m_nSize);
}

// Every test works on a machine store of its own.
class ktRegistryTest : public ::testing::Test {
protected:
    // Overwrites any earlier setting, so each test gets its own store. TearDown removes the
    // variable again, so the plain TESTs in this file do not see it.
    void SetUp() override { setenv("ZELMOR_MACHINE_DIR", dir.Path().c_str(), 1); }
    void TearDown() override { unsetenv("ZELMOR_MACHINE_DIR"); }

    // The raw stored value below HKEY_LOCAL_MACHINE\path, or null.
    std::unique_ptr<ktRegistry_Value> Stored(std::string_view path, std::string_view name)
    {
        ktRegistry_Key key(HKEY_LOCAL_MACHINE);
        // Null when the key cannot be opened; callers that dereference the result need the key to
        // exist.
        return key.OpenKey(path, KEY_READ) ? key.QueryValue(name) : nullptr;
    }

    // Constructed before SetUp runs, so its path is ready when the variable is set.
    TempDir dir;
};

TEST(ktRegistry_Value, Constructors)
{
    const std::uint8_t raw[] = {'a', 'b', 0xFF};
    struct Case {
        const char* what;
        ktRegistry_Value value;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    // Numbers are stored little-endian: 0x01020304 gives 4, 3, 2, 1. A plain int is stored as a
    // 32-bit DWORD, while 16- and 8-bit values become REG_BINARY. Two bytes typed REG_SZ get a
    // terminating NUL added, giving a size of 3, but bytes typed REG_DWORD are kept as given.
    Case cases[] = {
        {"name only", ktRegistry_Value("n"), REG_NONE, {}},
        {"bytes as text", ktRegistry_Value("n", raw, 2, REG_SZ), REG_SZ, {'a', 'b', 0}},
        {"bytes typed", ktRegistry_Value("n", raw, 3, REG_DWORD), REG_DWORD, {'a', 'b', 0xFF}},
        {"bytes", ktRegistry_Value("n", raw, 3), REG_BINARY, {'a', 'b', 0xFF}},
        {"32-bit", ktRegistry_Value("n", 0x01020304u), REG_DWORD, {4, 3, 2, 1}},
        {"int literal", ktRegistry_Value("n", 1), REG_DWORD, {1, 0, 0, 0}},
        {"16-bit", ktRegistry_Value("n", std::uint16_t{0x0102}), REG_BINARY, {2, 1}},
        {"8-bit", ktRegistry_Value("n", std::uint8_t{7}), REG_BINARY, {7}},
        {"text", ktRegistry_Value("n", "x;y"), REG_SZ, {'x', ';', 'y', 0}},
        {"empty text", ktRegistry_Value("n", ""), REG_SZ, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.m_Name, "n") << c.what;
        EXPECT_EQ(c.value.m_nType, c.type) << c.what;
        EXPECT_EQ(c.value.m_nSize, c.data.size()) << c.what;
        EXPECT_EQ(DataOf(c.value), c.data) << c.what;
        // GetString gives text only for REG_SZ values and null for every other type.
        EXPECT_EQ(c.value.GetString() != nullptr, c.type == REG_SZ) << c.what;
    }
    // cases[8] is the "x;y" text value.
    EXPECT_STREQ(cases[8].value.GetString(), "x;y");
    // cases[4] is the 32-bit value, read back whole.
    EXPECT_EQ(cases[4].value.GetDWORD(), 0x01020304u);
    EXPECT_EQ(cases[6].value.GetDWORD(), 0x0102u); // fewer than four bytes: the rest reads as 0
    // cases[0] has no data, so its number reads as 0.
    EXPECT_EQ(cases[0].value.GetDWORD(), 0u);
}

TEST_F(ktRegistryTest, HelpersRoundTripEveryKind)
{
    // The empty text, separators, high bytes and question marks must all come back byte for byte.
    const std::string texts[] = {"", "a;b;c", "\xC3\xA4\xFF\x80 high bytes", "?s?q"};
    for (const std::string& text : texts) {
        SetRegString("Zelmor", "General", "Text", text);
        EXPECT_EQ(GetRegString("Zelmor", "General", "Text", "default"), text);
    }
    // Includes 0 and the largest 32-bit value, so no sign or width is lost.
    for (std::uint32_t number : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SetRegDWORD("Zelmor", "General", "Number", number);
        EXPECT_EQ(GetRegDWORD("Zelmor", "General", "Number", 42), number);
    }
    for (bool flag : {true, false}) {
        SetRegBool("Zelmor", "General", "Flag", flag);
        EXPECT_EQ(GetRegBool("Zelmor", "General", "Flag", !flag), flag);
        // A bool is stored as a DWORD, not as text.
        EXPECT_EQ(Stored("Software\\Zelmor\\General", "Flag")->m_nType, REG_DWORD);
    }
    SetRegDWORD("Zelmor", "General", "Flag", 2);
    // Any nonzero number reads as true: 2 gives true.
    EXPECT_TRUE(GetRegBool("Zelmor", "General", "Flag", false));

    // A text is stored with its terminating NUL counted; read back it has none.
    SetRegString("Zelmor", "General", "Text", "abc");
    // Reads through the platform store directly, so the raw bytes show the NUL that GetRegString
    // leaves out. The path is written "SOFTWARE" while the helper used "Software"; the lookup
    // ignores case.
    auto raw = platform::Registry::Machine().value()->QueryValue(
        platform::Registry::Machine()
            .value()
            ->OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelmor\\General", platform::RegistryAccess::Read)
            .value(),
        "Text");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, REG_SZ);
    EXPECT_EQ(raw->data, (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
    // Three characters, not four: the stored NUL is not part of the text that is read back.
    EXPECT_EQ(GetRegString("Zelmor", "General", "Text", "").size(), 3u);
}

TEST_F(ktRegistryTest, ReadersGiveDefaultsAndCreateNothing)
{
    EXPECT_EQ(GetRegString("Zelmor", "Globals", "Day", "0"), "0");
    EXPECT_EQ(GetRegDWORD("Zelmor", "Globals", "Day", 7), 7u);
    // All three readers fall back to their defaults when nothing is stored.
    EXPECT_TRUE(GetRegBool("Zelmor", "Globals", "Day", true));
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    // The reads above created no key.
    EXPECT_FALSE(key.OpenKey("Software\\Zelmor", KEY_READ));

    SetRegString("Zelmor", "General", "Text", "t");
    // General exists now, but Globals does not, so the default still comes back.
    EXPECT_EQ(GetRegDWORD("Zelmor", "Globals", "Day", 7), 7u); // key2 missing
    EXPECT_FALSE(key.OpenKey("Software\\Zelmor\\Globals", KEY_READ));
    EXPECT_EQ(GetRegString("Zelmor", "General", "Missing", "dflt"), "dflt");

    // Another type than asked for: a text of a number is empty, not the
    // default; a number of a text is its first four bytes.
    SetRegDWORD("Zelmor", "General", "Number", 5);
    // A DWORD read as text gives an empty string, not the default.
    EXPECT_EQ(GetRegString("Zelmor", "General", "Number", "dflt"), "");
    SetRegString("Zelmor", "General", "Text", "1");
    // The text "1" is stored as '1' and NUL; fewer than four bytes leave the rest as 0, so the
    // number is 0x31.
    EXPECT_EQ(GetRegDWORD("Zelmor", "General", "Text", 9), 0x31u);
}

TEST_F(ktRegistryTest, NamesIgnoreCase)
{
    SetRegString("Zelmor", "General", "Updated_Text", "x");
    // Product, section and value names all match whatever their case.
    EXPECT_EQ(GetRegString("ZELMOR", "general", "UPDATED_TEXT", ""), "x");
    // Writing with other casing replaces the same value instead of adding a second one.
    SetRegDWORD("zelmor", "GENERAL", "updated_text", 1);
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.OpenKey("SOFTWARE", KEY_READ));
    // The key keeps the spelling from its first creation.
    EXPECT_EQ(key.EnumKeys(), std::vector<std::string>{"Zelmor"});
    ASSERT_TRUE(key.OpenKey("Zelmor\\General", KEY_READ));
    auto values = key.EnumValues();
    ASSERT_EQ(values.size(), 1u);
    // The value keeps its first name, but it now holds the DWORD written last.
    EXPECT_EQ(values[0].m_Name, "Updated_Text");
    EXPECT_EQ(values[0].GetDWORD(), 1u);
}

TEST_F(ktRegistryTest, KeyWalksDownAndStaysOnFailure)
{
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    // Creates every missing level and moves the key's handle down to the deepest one, "1".
    ASSERT_TRUE(key.CreateKey("SOFTWARE\\Zelmor\\Rules\\1", KEY_ALL_ACCESS));
    HKEY rule = key.GetHKEY();
    EXPECT_FALSE(key.OpenKey("Missing", KEY_READ));
    // A failed open leaves the handle where it was.
    EXPECT_EQ(key.GetHKEY(), rule);
    // The C++ literal holds two backslashes in a row, which makes an empty path part, so creation
    // fails and the handle again stays.
    EXPECT_FALSE(key.CreateKey("bad\\\\name", KEY_ALL_ACCESS));
    EXPECT_EQ(key.GetHKEY(), rule);
    ASSERT_TRUE(key.SetValue(ktRegistry_Value("Name", "spam")));
    ASSERT_TRUE(key.SetValue(ktRegistry_Value("nRuleIFs", 2u)));

    // A second key object on the first one's handle, then down to a condition.
    ktRegistry_Key condition;
    // A default-built key has no handle, so every query fails.
    EXPECT_FALSE(condition.QueryValue("Name"));
    // Starts the second object on the rule key's handle.
    ASSERT_TRUE(condition.OpenRootKey(rule, KEY_ALL_ACCESS));
    // Looked up as "name", so the stored "Name" is found.
    EXPECT_EQ(condition.QueryString("name", ""), "spam");
    // Moves only condition down to the new subkey "1"; key stays on the rule, as the read below
    // shows.
    ASSERT_TRUE(condition.CreateKey("1", KEY_ALL_ACCESS));
    ASSERT_TRUE(condition.SetValue(ktRegistry_Value("IFtype", 3u)));

    auto read = key.QueryValue("nRuleIFs");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->m_nType, REG_DWORD);
    EXPECT_EQ(read->GetDWORD(), 2u);
    // A missing value gives the default passed in.
    EXPECT_EQ(key.QueryDWORD("Missing", 11), 11u);
    EXPECT_EQ(key.Flush(), ERROR_SUCCESS);

    ktRegistry_Key reader(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reader.OpenKey("Software\\Zelmor\\Rules\\1", KEY_READ));
    // A key opened with KEY_READ refuses writes and deletes.
    EXPECT_FALSE(reader.SetValue(ktRegistry_Value("Name", "other")));
    EXPECT_FALSE(reader.DeleteValue("Name"));

    key.Close();
    // Close leaves a null handle.
    EXPECT_TRUE(key.GetHKEY().IsNull());
    EXPECT_FALSE(key.SetValue(ktRegistry_Value("x", 1u)));
    // A closed key answers every query with the default.
    EXPECT_EQ(key.QueryString("Name", "closed"), "closed");
}

TEST_F(ktRegistryTest, EnumerateAndDelete)
{
    ktRegistry_Key key(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(key.CreateKey("SOFTWARE\\Zelmor", KEY_ALL_ACCESS));
    // Each subkey is made through a temporary key object on key's handle, so key itself stays on
    // the product key. "POP3\\1" also creates POP3.
    for (const char* name : {"Schedule", "POP3\\1", "general"})
        ASSERT_TRUE(ktRegistry_Key(key.GetHKEY()).CreateKey(name, KEY_ALL_ACCESS));
    // Only the direct subkeys are listed, each under the name it was created with.
    EXPECT_EQ(key.EnumKeys(), (std::vector<std::string>{"general", "POP3", "Schedule"}));

    ASSERT_TRUE(key.SetValue(ktRegistry_Value("nPOP3", 1u)));
    ASSERT_TRUE(key.SetValue(ktRegistry_Value("FormatVersion", "1")));
    auto values = key.EnumValues();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].m_Name, "nPOP3");
    EXPECT_EQ(values[0].GetDWORD(), 1u);
    EXPECT_STREQ(values[1].GetString(), "1");

    // The value name matches without regard to case; the second delete fails because the value is
    // already gone.
    EXPECT_TRUE(key.DeleteValue("NPOP3"));
    EXPECT_FALSE(key.DeleteValue("nPOP3"));
    // A key that still has a subkey cannot be deleted. Once its child is deleted, the parent goes
    // too, even when named in other casing, and after that it is not found.
    EXPECT_EQ(key.DeleteKey("POP3"), ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(key.DeleteKey("POP3\\1"), ERROR_SUCCESS);
    EXPECT_EQ(key.DeleteKey("pop3"), ERROR_SUCCESS);
    EXPECT_EQ(key.DeleteKey("POP3"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.EnumKeys(), (std::vector<std::string>{"general", "Schedule"}));
}

TEST_F(ktRegistryTest, ASaveAndItsFlagLandTogether)
{
    auto store = platform::Registry::Machine();
    // On failure the store's error text is printed.
    ASSERT_TRUE(store) << store.error().text;
    auto save = [&](bool commit) {
        // The helper calls below write inside this transaction; when tx goes out of scope without
        // Commit, their writes are dropped.
        auto tx = (*store)->Begin();
        ASSERT_TRUE(tx);
        SetRegString("Zelmor", "SMTP", "Server", "mail.example.test");
        SetRegBool("Zelmor", "General", "Updated", true);
        if (commit) {
            EXPECT_TRUE(tx->Commit());
        }
    };
    save(false);
    // After the uncommitted save neither value exists, so both readers give their defaults.
    EXPECT_EQ(GetRegString("Zelmor", "SMTP", "Server", "none"), "none");
    EXPECT_FALSE(GetRegBool("Zelmor", "General", "Updated", false));
    save(true);
    EXPECT_EQ(GetRegString("Zelmor", "SMTP", "Server", "none"), "mail.example.test");
    // After Commit both values are present together.
    EXPECT_TRUE(GetRegBool("Zelmor", "General", "Updated", false));
}

} // namespace
