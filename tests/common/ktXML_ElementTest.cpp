/*
 * Tests the XML list-file element and document: the writer's exact layout (declaration, CRLF line
 * ends, two spaces of indentation per level), a narrow reader that takes only start tags, end
 * tags, text and three entities, limits on nesting and file size, saving through a temporary file,
 * path lookup, tree diffs, deep copies, value conversions and profile lookups. A load replaces the
 * whole tree and can report its reason for failing through an optional string. Write, ToText and
 * Save produce the same layout, so a loaded tree written back can be compared as text.
 */
#include "common/ktXML_Element.h"
#include "common/ktException.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <sys/resource.h>

namespace {

// The tree as list-file lines without the declaration, for compact expectations.
std::string Lines(const ktXML_Element& element)
{
    std::string out;
    // Depth 0 means the element itself is not indented; its children are indented by two spaces
    // per level below it.
    element.Write(out, 0);
    return out;
}

// r { a = 1, b { c = x } }
ktXML_Document SmallTree()
{
    ktXML_Document doc(ktXML_Element("r"));
    doc.AddChild(ktXML_Element("a", 1));
    // AddChild returns the child as held by its parent, so c ends up under the b that is now in
    // the tree.
    doc.AddChild(ktXML_Element("b")).AddChild(ktXML_Element("c", "x"));
    return doc;
}

// Save and ToText put this exact line before the root; Lines leaves it out.
const std::string kDeclaration = "<?xml version = \"1.0\" encoding = \"ISO-8859-1\" standalone = \"yes\" ?>\r\n";

} // namespace

TEST(XmlListFile, SavesExactBytesAndLoadsThemBack)
{
    TempDir dir;
    const std::string golden = kDeclaration + "<r>\r\n"
                                              "  <a>1</a>\r\n"
                                              "  <b>\r\n"
                                              "    <c>x</c>\r\n"
                                              "  </b>\r\n"
                                              "</r>\r\n";
    ASSERT_TRUE(SmallTree().Save(dir / "org.xml"));
    EXPECT_EQ(ReadTextFile(dir / "org.xml"), golden);

    ktXML_Document loaded;
    std::string why;
    ASSERT_TRUE(loaded.Load(dir / "org.xml", &why)) << why;
    // Reading the file and writing it again gives the same bytes, so the layout survives a load.
    EXPECT_EQ(loaded.ToText(), golden);
    ASSERT_NE(loaded.FindElement("b/c"), nullptr);
    EXPECT_EQ(loaded.FindElement("b/c")->GetValue(), "x");

    // Saving again replaces the file and leaves no temporary beside it.
    ktXML_Document other(ktXML_Element("z"));
    ASSERT_TRUE(other.Save(dir / "org.xml"));
    EXPECT_EQ(ReadTextFile(dir / "org.xml"), kDeclaration + "<z></z>\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(XmlListFile, WriterLayout)
{
    struct Case {
        const char* what;
        ktXML_Element tree;
        std::string lines;
    };
    ktXML_Element parentWithValue("p", "lost");
    parentWithValue.AddChild(ktXML_Element("k", ""));
    // The whole text after '<' is the name; attributes are not parsed apart, which is why lookups
    // must give the full text.
    ktXML_Element attributed("section name=\"General\"");
    attributed.AddChild(ktXML_Element("entry name=\"Port\"", 110));
    // The escape case shows that an "&amp;" already in a value is escaped again, not kept as an
    // entity.
    const Case cases[] = {
        {"empty leaf on one line", ktXML_Element("e"), "<e></e>\r\n"},
        {"value of a parent is not written", parentWithValue, "<p>\r\n  <k></k>\r\n</p>\r\n"},
        {"end tag takes the tag word only", attributed,
         "<section name=\"General\">\r\n  <entry name=\"Port\">110</entry>\r\n</section>\r\n"},
        {"markup characters escaped", ktXML_Element("v", "a<b&c>&amp;"), "<v>a&lt;b&amp;c&gt;&amp;amp;</v>\r\n"},
        {"bool true", ktXML_Element("f", true), "<f>True</f>\r\n"},
        {"bool false", ktXML_Element("f", false), "<f>False</f>\r\n"},
        {"negative integer", ktXML_Element("n", -1), "<n>-1</n>\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(c.tree), c.lines) << c.what;
}

TEST(XmlListFile, ReaderAcceptsTheNarrowFormat)
{
    struct Case {
        const char* what;
        std::string input;
        std::string lines; // the loaded tree written back
    };
    // CR and LF are removed, not turned into blanks, so "b \r\nc" gives "b c" after trimming; only
    // &lt;, &amp; and &gt; with their semicolon are decoded, so "&#65;" and "&gt" stay as text and
    // are escaped when written.
    const Case cases[] = {
        {"declaration skipped, no line ends needed", "<?xml version=\"1.0\"?><r><a>1</a></r>",
         "<r>\r\n  <a>1</a>\r\n</r>\r\n"},
        {"CR and LF removed from a value, outer blanks trimmed", "<r>\r\n  a b \r\nc\t </r>", "<r>a b c</r>\r\n"},
        {"end tag matched without regard to case", "<A>v</a>", "<A>v</A>\r\n"},
        {"end tag matched by its first word", "<entry name=\"x\">v</entry>", "<entry name=\"x\">v</entry>\r\n"},
        {"three entities decoded, others kept", "<r>&lt;&amp;&#65;&gt&gt;& x</r>",
         "<r>&lt;&amp;&amp;#65;&amp;gt&gt;&amp; x</r>\r\n"},
        {"junk before the root ignored", "junk <r>v</r> tail", "<r>v</r>\r\n"},
        {"blanks around a tag text trimmed", "< r >v</r\t>", "<r>v</r>\r\n"},
    };
    for (const Case& c : cases) {
        ktXML_Document doc;
        std::string why;
        EXPECT_TRUE(doc.LoadFromText(c.input, &why)) << c.what << ": " << why;
        EXPECT_EQ(Lines(doc), c.lines) << c.what;
    }

    // The value of a parent is the text between its last child and its end tag.
    ktXML_Document doc;
    // Text before the first child is lost: only what follows the last child's end tag is kept as
    // the parent's value.
    ASSERT_TRUE(doc.LoadFromText("<r>before<a>1</a>after</r>"));
    EXPECT_EQ(doc.GetValue(), "after");
}

TEST(XmlListFile, ValuesWithMarkupCharactersSurviveSaveAndLoad)
{
    TempDir dir;
    ktXML_Document doc(ktXML_Element("r"));
    // Each value holds markup that would break the structure if written unescaped; reading back
    // must give the exact strings in the same order.
    const std::string values[] = {"a<b", "x>y", "&", "&lt;", "<a>1</a>", "</r>"};
    for (const std::string& value : values)
        doc.AddChild(ktXML_Element("v", value));
    ASSERT_TRUE(doc.Save(dir / "list.xml"));
    ktXML_Document loaded;
    std::string why;
    ASSERT_TRUE(loaded.Load(dir / "list.xml", &why)) << why;
    ASSERT_EQ(loaded.GetChildren().size(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(loaded.GetChildren()[i]->GetValue(), values[i]);
}

TEST(XmlListFile, ReaderRefusesMalformedInput)
{
    struct Case {
        const char* what;
        std::string input;
        std::string reason; // part of the reason given
    };
    // Self-closing tags and comments are not understood, and both cases fail at the end tag of the
    // enclosing element; a cut inside an end tag is reported against the element whose end tag is
    // cut.
    const Case cases[] = {
        {"empty", "", "no root element"},
        {"only a declaration", "<?xml version=\"1.0\"?>", "no root element"},
        {"no end tag", "<r><a>1</a>", "end tag of <r>"},
        {"cut inside a tag", "<r><a>1</a", "end tag of <a>"},
        {"end tag of another element", "<r><a>1</b></r>", "end tag of </r>"},
        {"empty-element tag", "<r><a/></r>", "end tag of </r>"},
        {"comment", "<r><!-- c --></r>", "end tag of </r>"},
    };
    for (const Case& c : cases) {
        ktXML_Document doc;
        std::string why;
        EXPECT_FALSE(doc.LoadFromText(c.input, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(XmlListFile, ArbitraryInputNeverCrashesAndLoadedTreesSurviveARoundTrip)
{
    // A fixed seed makes the 20000 random inputs the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    // Pieces of list files and stray bytes, joined at random.
    const std::string_view pieces[] = {"<a>", "</a>", "<A b=1>", "</A>", "<b>", "</b >", "<?xml ?>", "</>",
                                       "<>",  "<",    ">",       "/",    "v w", " ",     "\r\n",     "&amp;"};
    int loadedCount = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        for (unsigned n = random() % 16; n > 0; --n)
            input += pieces[random() % std::size(pieces)];
        ktXML_Document doc;
        // Inputs the reader refuses are skipped; only trees that loaded must survive a round trip.
        if (!doc.LoadFromText(input))
            continue;
        ++loadedCount;
        const std::string text = doc.ToText();
        ktXML_Document again;
        std::string why;
        // Any tree that loads must write text that loads again and writes back unchanged.
        ASSERT_TRUE(again.LoadFromText(text, &why)) << input << ": " << why;
        EXPECT_EQ(again.ToText(), text) << input;
    }
    // Guards against a generator that seldom forms a valid tree, which would leave the loop
    // checking almost nothing.
    EXPECT_GT(loadedCount, 1000);
}

TEST(XmlListFile, NestingAndSizeLimits)
{
    // nested(n) opens n + 1 elements, the root and n levels below it, so kXmlMaxNesting is the
    // deepest accepted number of levels under the root.
    const auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i <= levels; ++i)
            text += "<e>";
        for (int i = 0; i <= levels; ++i)
            text += "</e>";
        return text;
    };
    ktXML_Document doc;
    std::string why;
    EXPECT_TRUE(doc.LoadFromText(nested(kXmlMaxNesting), &why)) << why;
    EXPECT_FALSE(doc.LoadFromText(nested(kXmlMaxNesting + 1), &why));
    EXPECT_NE(why.find("nested deeper"), std::string::npos) << why;
    // Far deeper input is refused the same way, without exhausting the stack.
    std::string deep;
    // A million start tags with no end tags must be stopped by the depth limit before the reader
    // runs out of stack.
    for (int i = 0; i < 1000000; ++i)
        deep += "<e>";
    EXPECT_FALSE(doc.LoadFromText(deep));

    TempDir dir;
    // kXmlMaxFileBytes blanks plus the tags exceed the limit, which Load refuses by file size and
    // LoadFromText refuses as well.
    std::string big = "<r>" + std::string(kXmlMaxFileBytes, ' ') + "</r>";
    WriteTextFile(dir / "big.xml", big);
    EXPECT_FALSE(doc.Load(dir / "big.xml", &why));
    EXPECT_NE(why.find("larger than"), std::string::npos) << why;
    EXPECT_FALSE(doc.LoadFromText(big));

    // The tree is filled first, so the check below shows that a failed open clears it.
    doc = SmallTree();
    EXPECT_FALSE(doc.Load(dir / "missing.xml", &why));
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
    EXPECT_TRUE(doc.GetName().empty() && doc.GetChildren().empty());
}

TEST(XmlListFile, LoadReplacesTheTreeAndKeepsWhatWasReadOnFailure)
{
    ktXML_Document doc = SmallTree();
    // The reader fails at the missing end tag of z but keeps x and its finished child y; the
    // unfinished z is not in the tree.
    ASSERT_FALSE(doc.LoadFromText("<x><y>1</y><z>"));
    EXPECT_EQ(doc.GetName(), "x");
    ASSERT_EQ(doc.GetChildren().size(), 1u);
    EXPECT_EQ(doc.GetChildren()[0]->GetName(), "y");
}

TEST(XmlListFile, SaveFailures)
{
    TempDir dir;
    std::string why;
    // A missing folder makes creating the file fail, which is reported as a false return with a
    // reason.
    EXPECT_FALSE(SmallTree().Save(dir / "no/such/folder.xml", &why));
    EXPECT_NE(why.find("cannot create"), std::string::npos) << why;

    // A folder cannot be replaced by the file; the temporary does not stay.
    std::filesystem::create_directory(dir / "d");
    EXPECT_FALSE(SmallTree().Save(dir / "d", &why));
    EXPECT_NE(why.find("cannot create"), std::string::npos) << why;
    // The one entry left is the folder d itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    // A write that fails (here: the file size limit) raises, and neither the
    // temporary nor a partial file stays.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A file size limit of 10 bytes makes writing the list fail; SIGXFSZ, which by default ends
    // the process at that point, is ignored so the write returns an error and Save throws.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(SmallTree().Save(dir / "list.xml"), ktException);
    // Limit and handler are put back before the remaining check runs.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(XmlElement, FindElementPaths)
{
    // Two children differ only in case, so the lookups show which one a case-insensitive search
    // returns.
    ktXML_Element root("r");
    root.AddChild(ktXML_Element("a", "first"));
    root.AddChild(ktXML_Element("A", "second"));
    root.AddChild(ktXML_Element("b")).AddChild(ktXML_Element("c", "x"));
    root.AddChild(ktXML_Element("entry name=\"Port\"", 110));

    struct Case {
        const char* path;
        const char* name; // nullptr: not found
        const char* value;
    };
    // Paths split on '/' and match the whole element name, attributes included, without regard to
    // case; the first component may name the element itself, a component naming the current
    // element stays on it, and a trailing '/' is ignored. An empty path finds nothing.
    const Case cases[] = {
        {"r", "r", ""},
        {"r/", "r", ""},
        {"R", "r", ""},
        {"a", "a", "first"}, // the first of two children with the same name
        {"r/A", "a", "first"},
        {"b/c", "c", "x"},
        {"r/b/C", "c", "x"},
        {"r/r/b", "b", ""}, // components naming the current element stay there
        {"b/b/c", "c", "x"},
        {"c", nullptr, nullptr}, // not a child of the root
        {"b/x", nullptr, nullptr},
        {"entry", nullptr, nullptr}, // the tag word alone does not find it
        {"entry name=\"port\"", "entry name=\"Port\"", "110"},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const ktXML_Element* found = root.FindElement(c.path);
        if (c.name == nullptr) {
            EXPECT_EQ(found, nullptr) << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_EQ(found->GetName(), c.name) << c.path;
            EXPECT_EQ(found->GetValue(), c.value) << c.path;
        }
    }
}

TEST(XmlElement, DiffXMLTrees)
{
    const auto tree = [](const std::string& text) {
        ktXML_Document doc;
        EXPECT_TRUE(doc.LoadFromText(text)) << text;
        return doc;
    };
    struct Case {
        const char* what;
        std::string first;
        std::string second;
        const char* diff; // nullptr: no difference
    };
    // The diff is one-sided: it lists what in the first tree is missing from or differs in the
    // second, each with its chain of ancestors and the first tree's value. Children are matched by
    // name, not position, values without regard to case, and a differing root copies the whole
    // first tree.
    const Case cases[] = {
        {"unchanged", "<r><a>1</a><b><c>x</c></b></r>", "<r><a>1</a><b><c>x</c></b></r>", nullptr},
        {"differs in case only", "<r><a>Abc</a></r>", "<R><A>aBC</A></R>", nullptr},
        {"added in the first", "<r><a>1</a><n>5</n></r>", "<r><a>1</a></r>", "<r>\r\n  <n>5</n>\r\n</r>\r\n"},
        {"only in the second is not looked at", "<r><a>1</a></r>", "<r><a>1</a><n>5</n></r>", nullptr},
        {"changed leaf gives the chain with the first's value", "<r><a>1</a><b><c>X</c><d>2</d></b></r>",
         "<r><a>1</a><b><d>2</d><c>y</c></b></r>", "<r>\r\n  <b>\r\n    <c>X</c>\r\n  </b>\r\n</r>\r\n"},
        {"added folder copied whole", "<r><f><g>1</g></f></r>", "<r></r>",
         "<r>\r\n  <f>\r\n    <g>1</g>\r\n  </f>\r\n</r>\r\n"},
        {"other root name copies the first", "<r><a>1</a></r>", "<s><a>1</a></s>", "<r>\r\n  <a>1</a>\r\n</r>\r\n"},
        {"other root value copies the first", "<r><a>1</a>v</r>", "<r><a>1</a>w</r>", "<r>\r\n  <a>1</a>\r\n</r>\r\n"},
        // A child named like the second element is looked up as that element.
        {"child named like the root", "<r><r>1</r></r>", "<r><q>1</q></r>", "<r>\r\n  <r>1</r>\r\n</r>\r\n"},
    };
    for (const Case& c : cases) {
        const ktXML_Document first = tree(c.first);
        const ktXML_Document second = tree(c.second);
        const std::string firstBefore = first.ToText();
        const std::string secondBefore = second.ToText();
        const auto diff = DiffXMLTrees(first, second);
        EXPECT_EQ(diff ? Lines(*diff) : "(none)", c.diff ? c.diff : "(none)") << c.what;
        // DiffXMLTrees must leave both input trees as they were.
        EXPECT_EQ(first.ToText(), firstBefore) << c.what;
        EXPECT_EQ(second.ToText(), secondBefore) << c.what;
    }
}

TEST(XmlElement, CopiesAreDeepAndSafeOnOverlap)
{
    ktXML_Document tree = SmallTree();
    const std::string original = Lines(tree);

    // The copy owns its own children: changing a value in it leaves the original tree alone.
    ktXML_Element copy(tree);
    copy.FindElement("b/c")->SetValue("changed");
    EXPECT_EQ(Lines(tree), original);

    ktXML_Element target("t", "v");
    target.AddChild(ktXML_Element("old"));
    target = tree;
    EXPECT_EQ(Lines(target), original);

    ktXML_Element& self = target;
    target = self;
    EXPECT_EQ(Lines(target), original);

    // The source is a child of the target, so the expected result needs the source copied before
    // the target's old children go.
    target = *target.FindElement("b"); // assigning from inside the own subtree
    EXPECT_EQ(Lines(target), "<b>\r\n  <c>x</c>\r\n</b>\r\n");

    // Only the children present before the call are copied, once, not the ones added during it.
    target.CopyChildrenTo(target); // copies into itself once
    EXPECT_EQ(Lines(target), "<b>\r\n  <c>x</c>\r\n  <c>x</c>\r\n</b>\r\n");
}

TEST(XmlElement, ValueConversions)
{
    // GetValueInt reads a leading number as StringToInt does but clamps out-of-range values to the
    // int limits instead of throwing; GetValueBool gives false for "FALSE" here, while "0", empty
    // text and "false " with a trailing blank give true.
    const struct {
        const char* value;
        int number;
        bool flag;
    } cases[] = {
        {"42", 42, true},
        {"  -17abc", -17, true},
        {"+5", 5, true},
        {"x1", 0, true},
        {"", 0, true},
        {"0", 0, true},
        {"FALSE", 0, false},
        {"false ", 0, true},
        {"-1", -1, true},
        {"99999999999", 2147483647, true},
        {"-99999999999", -2147483647 - 1, true},
    };
    for (const auto& c : cases) {
        const ktXML_Element element("v", c.value);
        EXPECT_EQ(element.GetValueInt(), c.number) << c.value;
        EXPECT_EQ(element.GetValueBool(), c.flag) << c.value;
    }
}

TEST(XmlElement, ValueBytes)
{
    const struct {
        const char* value;
        // Values are read as base64 in groups of four characters.
        std::string bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUJDRA", "ABC"},                // an incomplete last group adds nothing
        {"QU*D", std::string("A@\0", 3)}, // bits from a foreign character on are zero
        {"QUJDRA=", "AB"},                // the length rule wins over the decoded bytes
        {"=", ""},                        // only padding gives nothing
        {"==", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes = ktXML_Element("v", c.value).GetValueBytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.value;
    }
}

TEST(XmlElement, ValueTimeInLocalTime)
{
    // TZ is set by hand here and restored at the end; the DST rule is the one from the date stamp
    // tests, so the July case falls in summer time.
    const char* oldZone = std::getenv("TZ");
    const std::string saved = oldZone ? oldZone : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();

    // Values are year_month_day_hour_minute_second, read as local time, with two-digit years
    // counted from 2000; a value of another length reads as all-zero fields, which the calendar
    // turns into 30 November 1999, written back with year -01.
    const struct {
        const char* value;
        long long utcSeconds;
        const char* written; // SetValueTime of the result
    } cases[] = {
        {"07_03_15_08_30_00", 1173943800, "07_03_15_08_30_00"},
        {"07_07_01_12_00_00", 1183284000, "07_07_01_12_00_00"}, // summer time
        {"07_02_29_00_00_00", 1172703600, "07_03_01_00_00_00"}, // normalised by the calendar
        {"7_3_15_8_30_0", 943916400, "-01_11_30_00_00_00"},     // other length
        {"", 943916400, "-01_11_30_00_00_00"},
    };
    for (const auto& c : cases) {
        ktXML_Element element("t", c.value);
        const std::chrono::sys_seconds time = element.GetValueTime();
        EXPECT_EQ(time.time_since_epoch().count(), c.utcSeconds) << c.value;
        element.SetValueTime(time);
        EXPECT_EQ(element.GetValue(), c.written) << c.value;
        EXPECT_EQ(ktXML_Element("t", time).GetValue(), c.written) << c.value;
    }
    // Numbers beyond the range of the fields are refused, never wrapped.
    for (const char* value : {"2147483647_1_1_11", "0_-99999999999999", "00_-9999999999999"})
        EXPECT_THROW(ktXML_Element("t", value).GetValueTime(), std::invalid_argument) << value;

    if (oldZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(XmlElement, ProfileLookups)
{
    ktXML_Document doc;
    // Lookups go config, profile, the section with the given name, then the entry with the given
    // name; both names match without regard to case, and a missing section or entry gives the
    // default.
    ASSERT_TRUE(doc.LoadFromText("<config><profile><section name=\"Net\">"
                                 "<entry name=\"Port\">110</entry><entry name=\"Tls\">false</entry>"
                                 "<entry name=\"Host\">mail.example</entry>"
                                 "</section></profile></config>"));
    EXPECT_EQ(doc.GetProfileString("Net", "Host", "d"), "mail.example");
    EXPECT_EQ(doc.GetProfileString("net", "host", "d"), "mail.example");
    EXPECT_EQ(doc.GetProfileString("Net", "Missing", "d"), "d");
    EXPECT_EQ(doc.GetProfileString("Other", "Host", "d"), "d");
    EXPECT_EQ(doc.GetProfileInt("Net", "Port", 7), 110);
    EXPECT_EQ(doc.GetProfileInt("Net", "Missing", 7), 7);
    EXPECT_FALSE(doc.GetProfileBool("Net", "Tls", true));
    EXPECT_TRUE(doc.GetProfileBool("Net", "Missing", true));
    EXPECT_EQ(ktXML_Element("x").GetProfileString("Net", "Host", "d"), "d");
}
