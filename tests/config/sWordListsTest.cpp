/*
 * Tests sWordLists::Match against one mail that the fixture writes to disk. On a hit, Match
 * returns true and sets the reason to a sentence that names the matched word in lower case. On a
 * miss, it returns false and leaves the reason string as it was. The tests also fix the search
 * order (sender before subject before attachment name, and sender before header). They check that
 * text words are skipped for files of kMaxSearchedTextSize bytes or more, and that a text search
 * throws ktException when the mail file is gone. Mail writes the file at FilePath, so a mail must
 * be built before Match reads it.
 */
#include "tests/config/ConfigTestSupport.h"

#include "common/ktException.h"
#include "message/MessageStore.h"

#include <fstream>

namespace {

class WordListsTest : public MailConfigTest {
protected:
    // A mail whose file holds a header naming "X-Scanner: Mailwasher" and a
    // body padded with blanks to `size` bytes that says "Buy Cheap Pills".
    std::unique_ptr<cMessage> Mail(std::size_t size = 200)
    {
        // The fields are given mixed case so that every expected hit also shows that matching
        // ignores case.
        auto mail = std::make_unique<cMessage>();
        mail->m_Sender = "Offers@Shop.example";
        mail->m_Recipients = "alice@firma.example";
        mail->m_Subject = "Your ORDER";
        mail->m_AttachmentNames = "Invoice.PDF";
        std::string text = "From: Offers@Shop.example\r\nX-Scanner: Mailwasher\r\n\r\nBuy Cheap Pills\r\n";
        // std::max lets the resize only pad with blanks and never cut the text, so a size below
        // the text's own length keeps the whole text.
        text.resize(std::max(size, text.size()), ' ');
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the mail is returned.
        std::ofstream(mail->FilePath(), std::ios::binary) << text;
        return mail;
    }
};

TEST_F(WordListsTest, FieldListsHitWithTheirReason)
{
    const struct {
        // A pointer to member picks which list of a fresh sWordLists receives the single word of
        // each case.
        std::vector<std::string> sWordLists::*list;
        std::string word;
        const char* reason; // nullptr: no hit
    } cases[] = {
        {&sWordLists::Sender, "SHOP.example", "'shop.example' in sender name"},
        {&sWordLists::Recipient, "alice@", "'alice@' found in recipient names"},
        {&sWordLists::Subject, "order", "Subject contains 'order'"},
        {&sWordLists::Subject, "ORDER", "Subject contains 'order'"},
        {&sWordLists::Attachementname, ".pdf", "An attachment name contains '.pdf'"},
        // An empty word never matches: a stray empty line would catch every mail.
        {&sWordLists::Sender, "", nullptr},
        {&sWordLists::Subject, "", nullptr},
        {&sWordLists::Header, "", nullptr},
        {&sWordLists::Sender, "alice", nullptr},
        {&sWordLists::Subject, "invoice", nullptr},
    };
    auto mail = Mail();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // A new sWordLists for each case means exactly one word sits in exactly one list.
        sWordLists lists;
        (lists.*c.list).push_back(c.word);
        // The sentinel shows that a miss leaves the reason unwritten instead of clearing it.
        std::string reason = "untouched";
        // The "alice" sender case misses although the recipient holds alice, and "invoice" misses
        // on the subject although the attachment holds it: each list only searches its own field.
        EXPECT_EQ(lists.Match(*mail, reason), c.reason != nullptr);
        EXPECT_EQ(reason, c.reason ? c.reason : "untouched");
    }
}

TEST_F(WordListsTest, ListsAreSearchedInTheirFixedOrder)
{
    auto mail = Mail();
    sWordLists lists;
    lists.Attachementname = {"invoice"};
    lists.Subject = {"nothing", "your"};
    lists.Sender = {"missing", "offers"};
    // Each list holds a missing word before a matching one, so every reason below also shows that
    // the first matching word of a list is reported.
    std::string reason;
    ASSERT_TRUE(lists.Match(*mail, reason));
    EXPECT_EQ(reason, "'offers' in sender name");
    lists.Sender.clear();
    ASSERT_TRUE(lists.Match(*mail, reason));
    EXPECT_EQ(reason, "Subject contains 'your'");
    lists.Subject.clear();
    ASSERT_TRUE(lists.Match(*mail, reason));
    EXPECT_EQ(reason, "An attachment name contains 'invoice'");
}

TEST_F(WordListsTest, TextWordsSkipLargeFiles)
{
    sWordLists lists;
    lists.Text = {"cheap pills"};
    std::string reason;
    // A file of exactly kMaxSearchedTextSize bytes is not searched; one byte less is, which puts
    // the limit between the two calls.
    auto large = Mail(sWordLists::kMaxSearchedTextSize);
    EXPECT_FALSE(lists.Match(*large, reason));
    auto small = Mail(sWordLists::kMaxSearchedTextSize - 1);
    ASSERT_TRUE(lists.Match(*small, reason));
    EXPECT_EQ(reason, "Text of mail contains 'cheap pills'");
}

TEST_F(WordListsTest, HeaderWordsAndAMissingFile)
{
    auto mail = Mail();
    sWordLists lists;
    // The mixed-case word matches the header line "X-Scanner: Mailwasher", and the reason shows it
    // in lower case.
    lists.Header = {"x-scanner: MAILWASHER"};
    std::string reason;
    ASSERT_TRUE(lists.Match(*mail, reason));
    EXPECT_EQ(reason, "Mail header contains 'x-scanner: mailwasher'");
    // A sender word is found before any header word.
    lists.Sender = {"offers"};
    ASSERT_TRUE(lists.Match(*mail, reason));
    EXPECT_EQ(reason, "'offers' in sender name");

    std::filesystem::remove(mail->FilePath());
    // Clearing every list leaves only the text word, so Match has to read the removed file instead
    // of stopping at the sender word.
    lists = {};
    lists.Text = {"x"};
    EXPECT_THROW(lists.Match(*mail, reason), ktException);
}

} // namespace
