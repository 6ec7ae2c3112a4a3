/*
 * Tests the helpers that turn an XML file list into file paths: IsSafeFileListName decides which
 * element names may become file names, and WalkFileList collects the entries under one folder
 * element of a given root, breadth first, marking folders and keeping refused names in a separate
 * list.
 */
#include "common/ktXML_FileList.h"

#include <gtest/gtest.h>

TEST(XmlFileList, SafeNames)
{
    // Names that are empty, start with a dot, or hold a slash, a backslash or a NUL byte are
    // refused.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"main.cvd", true},  {"name with blank", true},
        {"..hidden", false}, {".hidden", false},
        {"", false},         {".", false},
        {"..", false},       {"../etc", false},
        {"a/b", false},      {"a\\b", false},
        {"/abs", false},     {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeFileListName(c.name), c.safe) << c.name;
}

TEST(XmlFileList, WalksBreadthFirstAndRefusesNamesThatLeaveTheFolder)
{
    ktXML_Document list;
    ASSERT_TRUE(list.LoadFromText("<Zelmor_AV_Files><Date>x</Date><AV>"
                                  "<main.cvd>-1</main.cvd>"
                                  "<daily><d1.cld>5</d1.cld><AV><deep>7</deep></AV></daily>"
                                  "<..>9</..>"
                                  "<x/../../etc>1</x/../../etc>"
                                  "<AV><inner>3</inner></AV>"
                                  "<last>2</last>"
                                  "</AV></Zelmor_AV_Files>"));
    // Elements outside the named folder, like Date, are not listed; an element with children
    // counts as a folder, paths join names with '/', and an element whose name is refused goes
    // into refused instead of entries.
    const ktXML_FileListWalk walk = WalkFileList(list, "Zelmor_AV_Files", "AV");

    std::vector<std::string> paths;
    std::vector<bool> folders;
    for (const auto& entry : walk.entries) {
        paths.push_back(entry.path);
        folders.push_back(entry.IsFolder());
    }
    // Subfolders named like their parent are walked once, as their own elements.
    EXPECT_EQ(paths, (std::vector<std::string>{"AV/main.cvd", "AV/daily", "AV/AV", "AV/last", "AV/daily/d1.cld",
                                               "AV/daily/AV", "AV/AV/inner", "AV/daily/AV/deep"}));
    EXPECT_EQ(folders, (std::vector<bool>{false, true, true, false, false, true, false, false}));
    EXPECT_EQ(walk.refused, (std::vector<std::string>{"AV/..", "AV/x/../../etc"}));
    EXPECT_EQ(walk.entries[0].element->GetValueInt(), -1);

    EXPECT_TRUE(WalkFileList(list, "Zelmor_AV_Files", "Missing").entries.empty());
    EXPECT_TRUE(WalkFileList(ktXML_Element("Other"), "Zelmor_AV_Files", "AV").entries.empty());
}
