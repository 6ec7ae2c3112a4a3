/*
 * Tests the word-list file functions and the spam page's label and zone helpers directly, without
 * a dialog. Import is checked over four encodings and three line ends, and for a missing and an
 * oversized file; export is checked for appending and for a round trip through import.
 */
#include "configui/spam/WordListFile.h"
#include "configui/spam/SpamPageCore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// `text` as UTF-16 bytes behind their byte-order mark.
std::string Utf16(const std::u16string& text, bool bigEndian)
{
    // The mark comes first: FE FF for big-endian, FF FE for little-endian.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // Each code unit becomes two bytes in the chosen order; for example U+00FC gives 00 FC
        // big-endian and FC 00 little-endian.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

} // namespace

TEST(WordListFileTest, ImportTrimsAndSkipsEmptyLinesInEveryEncodingAndLineEnd)
{
    TempDir dir;
    const std::vector<std::string> expected = {"spam", "offer", "gr\u00FC\u00DFe"};
    for (const char* end : {"\r\n", "\n", "\r"}) {
        const std::string e = end;
        const std::u16string e16(e.begin(), e.end());
        // Each file holds spaces around a word, a tab, an empty line and a non-ASCII word; only
        // the UTF-8 file without a mark also lacks a final line end.
        const std::pair<const char*, std::string> files[] = {
            {"UTF-8", "  spam  " + e + e + "offer" + e + "\tgr\u00FC\u00DFe "},
            {"UTF-8 with mark", "\xEF\xBB\xBF  spam  " + e + e + "offer" + e + "\tgr\u00FC\u00DFe " + e},
            {"UTF-16 LE", Utf16(u"  spam  " + e16 + e16 + u"offer" + e16 + u"\tgr\u00FC\u00DFe " + e16, false)},
            {"UTF-16 BE", Utf16(u"  spam  " + e16 + e16 + u"offer" + e16 + u"\tgr\u00FC\u00DFe " + e16, true)},
        };
        for (const auto& [encoding, bytes] : files) {
            SCOPED_TRACE(std::string(encoding) + (e == "\r\n" ? " CR LF" : e == "\n" ? " LF" : " CR"));
            WriteBytes(dir / "list.txt", bytes);
            // The old entry must go: import replaces the list rather than appending to it.
            std::vector<std::string> entries = {"old"};
            EXPECT_EQ(ImportWordList(dir / "list.txt", entries), std::nullopt);
            EXPECT_EQ(entries, expected);
        }
    }
}

TEST(WordListFileTest, FailedImportKeepsTheListAndSaysWhy)
{
    TempDir dir;
    std::vector<std::string> entries = {"kept"};
    const std::optional<std::string> missing = ImportWordList(dir / "missing.txt", entries);
    ASSERT_TRUE(missing);
    // The message starts with the path and "could not be read: ", followed by a reason that is not
    // checked.
    EXPECT_EQ(missing->rfind("The file " + (dir / "missing.txt") + " could not be read: ", 0), 0U) << *missing;

    // Too large: refused before anything is read (a sparse file, so it costs no disk).
    std::filesystem::resize_file((WriteBytes(dir / "big.txt", "x"), dir / "big.txt"), kMaxImportSize + 1);
    const std::optional<std::string> big = ImportWordList(dir / "big.txt", entries);
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, "The file " + (dir / "big.txt") + " is larger than 16 MB and was not imported.");
    EXPECT_EQ(entries, std::vector<std::string>{"kept"});
}

TEST(WordListFileTest, ExportAppendsInListOrderAndReimportsEqual)
{
    TempDir dir;
    const std::string path = dir / "export.txt";
    EXPECT_EQ(ExportWordList(path, {"b", "a"}), std::nullopt);
    // Each entry ends with CR LF, in list order and not sorted; the second export appends to the
    // file instead of replacing it.
    EXPECT_EQ(ReadBytes(path), "b\r\na\r\n");
    EXPECT_EQ(ExportWordList(path, {"b", "a"}), std::nullopt);
    EXPECT_EQ(ReadBytes(path), "b\r\na\r\nb\r\na\r\n");

    // Entries with a space, non-ASCII letters, an @ and printf-style text come back from import
    // unchanged.
    const std::vector<std::string> list = {"viagra", "cheap pills", "gr\u00FC\u00DFe", "@spam.example", "%s%n"};
    const std::string again = dir / "again.txt";
    ASSERT_EQ(ExportWordList(again, list), std::nullopt);
    std::vector<std::string> read;
    EXPECT_EQ(ImportWordList(again, read), std::nullopt);
    EXPECT_EQ(read, list);

    const std::optional<std::string> failed = ExportWordList(dir / "no-folder/x.txt", list);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->rfind("The file " + (dir / "no-folder/x.txt") + " could not be written: ", 0), 0U) << *failed;
}

// CountLabelText keeps the text before the first bracket and puts the count in brackets after it,
// so the stray second ] is dropped and a label with no bracket gives just [2]. WordListTitle gives
// that text without its trailing space, or empty when there is no bracket.
TEST(SpamPageCoreTest, CountLabelsTitlesAndZoneChanges)
{
    const struct {
        const char* label;
        std::size_t count;
        const char* text;
        const char* title;
    } cases[] = {
        {"Sender [1000]", 3, "Sender [3]", "Sender"},
        {"Words in Mail Text[1000]", 0, "Words in Mail Text[0]", "Words in Mail Text"},
        {"Name of Attachement [1000]]", 5, "Name of Attachement [5]", "Name of Attachement"},
        {"Sender [3]", 4, "Sender [4]", "Sender"},
        {"no bracket", 2, "[2]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CountLabelText(c.label, c.count), c.text);
        EXPECT_EQ(WordListTitle(c.label), c.title);
    }

    std::vector<Spamserver_Properties> zones = {{"a"}, {"b"}, {"c"}};
    auto names = [&zones] {
        std::vector<std::string> n;
        for (const Spamserver_Properties& zone : zones)
            n.push_back(zone.ZoneName);
        return n;
    };
    // ChangeZone removes the zone at the index and appends the new name: changing b (index 1)
    // gives a, c, d, and then changing a gives c, d, z; index 3 is past the end and is refused
    // with no change.
    EXPECT_TRUE(ChangeZone(zones, 1, "d"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_TRUE(ChangeZone(zones, 0, "z"));
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "d", "z"}));
    EXPECT_FALSE(ChangeZone(zones, 3, "x"));
    EXPECT_EQ(names(), (std::vector<std::string>{"c", "d", "z"}));
}
