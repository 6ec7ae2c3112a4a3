/*
 * Tests two cMessage features: phrase searches over the body and the header, and a copy that drops
 * attachment contents. Each case feeds a fresh message from a string and compares the search
 * result or the written copy with the expected value. Messages given no data, and copies to a
 * folder that does not exist, must throw ktException.
 */
#include "common/ktException.h"
#include "tests/message/MessageTestFixture.h"

namespace {

// The Subject folds onto a continuation line, and a line of only blanks comes before
// X-After-Blanks. The cases show the header search reads past that line, while the body search
// starts after it.
const std::string kSinglePart = "From: a@x.de\r\nSubject: first line\r\n  folded second\r\n   \r\n"
                                "X-After-Blanks: blankheader\r\n\r\nHello body text\r\nlast line\r\n";

// An outer mixed part holds an alternative part and a PDF. By the cases, only the text/plain part
// counts as body, so the preamble, html and attachment words are not found.
const std::string kMultipart = "From: a@x.de\r\n"
                               "Content-Type: multipart/mixed; boundary=\"outer-1\"\r\n"
                               "\r\n"
                               "preamble words\r\n"
                               "--outer-1\r\n"
                               "Content-Type: multipart/alternative; boundary=\"inner-1\"\r\n"
                               "\r\n"
                               "--inner-1\r\n"
                               "Content-Type: text/plain\r\n"
                               "\r\n"
                               "plain words\r\n"
                               "--inner-1\r\n"
                               "Content-Type: text/html\r\n"
                               "\r\n"
                               "html words\r\n"
                               "--inner-1--\r\n"
                               "--outer-1\r\n"
                               "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
                               "\r\n"
                               "attachment words\r\n"
                               "--outer-1--\r\n";

} // namespace

class MessageSearch : public MessageTest {};

TEST_F(MessageSearch, BodyAndHeaderSearches)
{
    // Each row gives a mail, a lower-case phrase, and the expected results of the two searches.
    const struct {
        const std::string* mail;
        const char* phrase;
        bool inBody;
        bool inHeader;
    } cases[] = {
        {&kSinglePart, "body text", true, false},
        {&kSinglePart, "last line", true, false},
        {&kSinglePart, "first line", false, true},
        {&kSinglePart, "folded second", false, true},
        {&kSinglePart, "line folded", false, false}, // split across the fold
        // A line of blanks ends the header for the body search only.
        {&kSinglePart, "blankheader", true, true},
        {&kSinglePart, "Hello", false, false}, // phrases are expected in lower case
        {&kMultipart, "plain words", true, false},
        {&kMultipart, "html words", false, false},
        {&kMultipart, "attachment words", false, false},
        {&kMultipart, "preamble", false, false},
        {&kMultipart, "multipart/mixed", false, true},
    };
    for (const auto& c : cases) {
        cMessage m;
        m.AddData(*c.mail); // the searches flush the buffered lines first
        EXPECT_EQ(m.BodyContains(c.phrase), c.inBody) << c.phrase;
        EXPECT_EQ(m.HeaderContains(c.phrase), c.inHeader) << c.phrase;
    }

    // This message never received data, so both searches throw instead of returning false.
    cMessage noFile;
    EXPECT_THROW(noFile.BodyContains("x"), ktException);
    EXPECT_THROW(noFile.HeaderContains("x"), ktException);
}

TEST_F(MessageSearch, CopyWithoutAttachments)
{
    // The boundary parameter sits on a folded continuation line, so it must be found across the
    // fold.
    const std::string header = "From: a@x.de\r\nContent-Type: multipart/mixed;\r\n boundary=\"Bnd-1\"\r\n\r\n";
    const std::string text = "--Bnd-1\r\nContent-Type: text/plain\r\n\r\nkeep me\r\n";
    const std::string pdf = "--Bnd-1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n\r\n";
    const std::string zip = "--Bnd-1\r\nContent-Type: application/zip\r\n"
                            "Content-Disposition: attachment; filename=\"b.zip\"\r\n\r\n";
    // The expected copies keep each attachment's part header but drop its content up to the next
    // boundary, including the "more" line after an empty line. The first two copies gain a final
    // CR LF, and an attachment that runs to the end of the file leaves only its part header.
    const struct {
        const char* name;
        std::string mail;
        std::string copy;
    } cases[] = {
        {"two attachments in a row lose their content",
         header + text + pdf + "JVBERi0\r\nAAAA\r\n" + zip + "UEsDB\r\n\r\nmore\r\n--Bnd-1--\r\n",
         header + text + pdf + zip + "--Bnd-1--\r\n\r\n"},
        {"boundary without quotes: nothing is left out",
         "Content-Type: multipart/mixed; boundary=b-2\r\n\r\n--b-2\r\nContent-Type: a/b; name=x\r\n\r\ndata\r\n",
         "Content-Type: multipart/mixed; boundary=b-2\r\n\r\n--b-2\r\nContent-Type: a/b; name=x\r\n\r\ndata\r\n\r\n"},
        {"attachment at the end of the file", header + pdf + "JVBERi0\r\n", header + pdf},
    };
    // The export folder must exist beforehand; a missing folder throws, as the last check shows.
    std::filesystem::create_directory(File("export"));
    for (const auto& c : cases) {
        cMessage m;
        Feed(m, c.mail);
        m.CopyToFolderWithoutAttachments(File("export"), "eml");
        std::string name = m.GetFileName();
        // The copy is named after the message file, with ".msg" replaced by ".eml". The find
        // assumes that ".msg" is present in the name.
        name.replace(name.find(".msg"), 4, ".eml");
        EXPECT_EQ(ReadTextFile(File("export/" + name)), c.copy) << c.name;
    }

    cMessage m;
    Feed(m, "Subject: s\r\n\r\n");
    WriteTextFile(File("export/" + m.GetFileName()), "an older copy that is replaced");
    // An empty extension keeps the message file's own name, and the older file of that name is
    // overwritten.
    m.CopyToFolderWithoutAttachments(File("export"), "");
    // The one-line header and its empty line come out followed by one extra CR LF.
    EXPECT_EQ(ReadTextFile(File("export/" + m.GetFileName())), "Subject: s\r\n\r\n\r\n");
    EXPECT_THROW(m.CopyToFolderWithoutAttachments(File("missing-folder"), "eml"), ktException);
}
