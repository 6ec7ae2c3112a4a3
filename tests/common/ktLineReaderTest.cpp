/*
 * Tests ktLineReader on files written to a temporary folder, reading each file as text and as
 * bytes. In text mode a leading byte order mark is dropped and UTF-16 in either byte order comes
 * out as UTF-8, with unpaired surrogates shown as question marks. In byte mode the mark stays as
 * data. Lines lose their CR LF or LF ends. The final read, which reports the end of the file, adds
 * one empty text. A large file checks that conversion holds when read blocks end in the middle of
 * a character.
 */
#include "common/ktLineReader.h"

#include "common/ktText.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Every text the reader gives, the empty one of the end-of-file read included.
Lines ReadAll(const std::string& path, ktLineReader::Content content)
{
    ktLineReader reader;
    EXPECT_TRUE(reader.Open(path, content));
    Lines lines;
    std::string line;
    bool more;
    // ReadLine returns false on the end-of-file read, and do-while still records that read's text.
    // That is why every expected list ends with "".
    do {
        more = reader.ReadLine(line);
        lines.push_back(line);
    } while (more);
    return lines;
}

// `text` (ASCII or UTF-8 of the Basic Multilingual Plane) as UTF-16 bytes.
std::string Utf16(std::u16string_view text, bool bigEndian)
{
    std::string out;
    for (char16_t unit : text) {
        // Each UTF-16 unit is split into two bytes; the low byte comes first for little-endian and
        // the high byte first for big-endian.
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

} // namespace

TEST(ktLineReader, ByteOrderMarksOfTextFiles)
{
    const struct {
        const char* name;
        std::string file;
        Lines text;  // read as a text file
        Lines bytes; // read as bytes (not checked when empty)
    } cases[] = {
        {"no mark", "a\r\nb\n", {"a", "b", ""}, {"a", "b", ""}},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "first\r\nsecond",
         {"first", "second", ""},
         {"\xEF\xBB\xBF"
          "first",
          "second", ""}},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", {""}, {"\xEF\xBB\xBF", ""}},
        {"UTF-16 LE",
         "\xFF\xFE" + Utf16(u"j\u00FCrgen\r\nx\u20AC\r\n", false),
         {"j\xC3\xBCrgen", "x\xE2\x82\xAC", ""},
         {}},
        {"UTF-16 BE", "\xFE\xFF" + Utf16(u"one\ntwo", true), {"one", "two", ""}, {}},
        {"UTF-16 LE, surrogate pair",
         "\xFF\xFE" + Utf16(u"a\xD83D\xDE00"
                            "b",
                            false),
         {"a\xF0\x9F\x98\x80"
          "b",
          ""},
         {}},
        {"UTF-16 LE, unpaired surrogates and an odd last byte",
         "\xFF\xFE" +
             Utf16(u"a\xDE00"
                   "b\xD83D",
                   false) +
             "z",
         {"a?b?", ""},
         {}},
        {"a mark only at the start counts", "x\xEF\xBB\xBF\n", {"x\xEF\xBB\xBF", ""}, {"x\xEF\xBB\xBF", ""}},
    };
    TempDir dir;
    const std::string path = (dir.Path() / "list.txt").string();
    for (const auto& c : cases) {
        WriteTextFile(path, c.file);
        EXPECT_EQ(ReadAll(path, ktLineReader::Content::Text), c.text) << c.name;
        // An empty bytes list skips the byte-mode check; the UTF-16 cases use this.
        if (!c.bytes.empty()) {
            EXPECT_EQ(ReadAll(path, ktLineReader::Content::Bytes), c.bytes) << c.name;
        }
    }
}

TEST(ktLineReader, Utf16AcrossBlockBoundaries)
{
    // Characters of two and four bytes, so that blocks end inside them.
    std::u16string text;
    Lines expected;
    // Each line length follows n % 7, so the line ends drift against the block size and blocks end
    // at different points inside the two- and four-byte characters.
    for (int n = 0; n < 20'000; ++n) {
        text += u"\u00E4\xD83D\xDE00" + std::u16string(static_cast<std::size_t>(n % 7), u'x') + u"\r\n";
        expected.push_back("\xC3\xA4\xF0\x9F\x98\x80" + std::string(static_cast<std::size_t>(n % 7), 'x'));
    }
    // The empty text of the end-of-file read.
    expected.emplace_back();
    // The UTF-16 bytes, without the mark, must fill more than two blocks, so that at least two
    // block boundaries fall inside the text.
    ASSERT_GT(text.size() * 2, 2 * ktLineReader::kBlockSize);
    TempDir dir;
    const std::string path = (dir.Path() / "big.txt").string();
    for (bool bigEndian : {false, true}) {
        // Each byte order is written with its own mark, and both must read back as the same UTF-8
        // lines.
        WriteTextFile(path, (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + Utf16(text, bigEndian));
        EXPECT_EQ(ReadAll(path, ktLineReader::Content::Text), expected) << bigEndian;
    }
}
