/*
 * Tests the file helpers against files and folders made in a fresh temporary folder. Each table
 * case calls the helper and compares both its return value and the names, lengths or text it
 * leaves behind. ListFolder is shown to throw away what the output vector held before, to match
 * names without regard to case, and to list only files or only folders as its flag says. The
 * length check uses a sparse file just over 4 GiB, and the CSV check covers two swaps made in one
 * pass.
 */
#include "common/ktFileUtil.h"
#include "tests/support/CurrentFolder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Creates or truncates the file and writes content unchanged in binary mode. The temporary stream
// closes at the end of the statement, so the file is complete before the next step reads it. The
// default empty content gives a zero-byte file.
void Touch(const std::string& path, const std::string& content = "")
{
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

TEST(ListFolder, PatternsAndFoldersFlagGiveSortedNames)
{
    TempDir dir;
    // "b.msgx" shows that "*.msg" must match up to the end of the name, and "noext" shows that
    // "*.*" still matches a name without a dot.
    for (const char* file : {"b.msg", "A.MSG", "c.eml", "noext", "b.msgx"})
        Touch(dir / file);
    // A folder whose name matches "*.msg", so only the folders flag decides whether it is listed.
    std::filesystem::create_directory(dir / "sub.msg");
    std::filesystem::create_directory(dir / "dir2");
    // A folder whose only entries are "." and "..": they match "*" but are never listed.
    std::filesystem::create_directory(dir / "empty");

    using Names = std::vector<std::string>;
    struct Case {
        std::string pattern;
        bool folders;
        // The expected return value: true when any entry matched, even when the flag then filtered
        // it out, as in the "*.eml" folders case.
        bool result;
        Names names;
    } cases[] = {
        {"*", false, true, {"A.MSG", "b.msg", "b.msgx", "c.eml", "noext"}},
        {"*", true, true, {"dir2", "empty", "sub.msg"}},
        {"*.msg", false, true, {"A.MSG", "b.msg"}},
        {"*.msg", true, true, {"sub.msg"}},
        {"*.*", false, true, {"A.MSG", "b.msg", "b.msgx", "c.eml", "noext"}},
        {"?.eml", false, true, {"c.eml"}},
        {"b.ms?", false, true, {"b.msg"}},
        {"*.eml", true, true, {}}, // c.eml matches but is no folder
        {"*.txt", false, false, {}},
        {"noext", false, true, {"noext"}},
        {"empty/*", false, true, {}}, // "." and ".." match, nothing listed
        {"empty/*.msg", false, false, {}},
        {"missing/*", false, false, {}},
        {"", false, false, {}},
    };
    for (const Case& c : cases) {
        // Both branches join the temporary folder and the case pattern, giving a pattern with a
        // folder part.
        const std::string pattern = c.pattern.starts_with("empty/") || c.pattern.starts_with("missing/")
                                        ? dir / c.pattern
                                        : dir.Path().string() + "/" + c.pattern;
        // Seeded with a stale name to prove that ListFolder clears the vector even when it returns
        // false.
        Names names = {"stale"};
        EXPECT_EQ(ListFolder(names, pattern, c.folders), c.result) << c.pattern;
        EXPECT_EQ(names, c.names) << c.pattern << (c.folders ? " folders" : " files");
    }
}

TEST(ListFolder, PatternWithoutFolderSearchesWorkingFolder)
{
    TempDir dir;
    Touch(dir / "x.eml");
    std::vector<std::string> names;
    bool found = false;
    {
        // The inner block ends the CurrentFolder object before the checks run.
        const CurrentFolder inside(dir.Path());
        found = ListFolder(names, "*.eml", false);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(names, std::vector<std::string>{"x.eml"});
}

TEST(FileTests, ExistsAndLength)
{
    TempDir dir;
    Touch(dir / "five", "12345");
    Touch(dir / "big");
    // A sparse file just over 4 GiB reports the lowest 32 bits of its size.
    ASSERT_EQ(::truncate((dir / "big").c_str(), (1LL << 32) + 7), 0);
    // A link to a file that does not exist: FileExists follows the link and reports false, and the
    // length is 0.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        std::string path;
        bool exists;
        // The expected 32-bit length; for "big", (2^32 + 7) mod 2^32 = 7.
        std::uint32_t length;
    } cases[] = {
        {dir / "five", true, 5},
        {dir / "big", true, 7},
        {dir / "missing", false, 0},
        {dir / "dangling", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(GetFileLength(c.path), c.length) << c.path;
    }
    // A folder also counts as existing.
    EXPECT_TRUE(FileExists(dir.Path().string()));
}

TEST(ToCsvSeparators, ReplacesSeparators)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"1,5;2", "1.5,2"},
        {"\"time and date\";\"from\"\r\n", "\"time and date\",\"from\"\r\n"},
        {"", ""},
        {"a;;,,b", "a,,..b"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        // Both swaps happen in a single pass: "a;;,,b" becomes "a,,..b". Replacing ';' first and
        // then ',' would turn it into "a....b".
        ToCsvSeparators(text);
        EXPECT_EQ(text, c.out);
    }
}
