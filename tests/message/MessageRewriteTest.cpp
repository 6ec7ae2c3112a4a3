/*
 * Tests the cMessage operations that rewrite a stored message file: setting and replacing headers,
 * prefixing or setting the subject, giving the Message-ID the file name, repairing a split header,
 * re-feeding and wrapping as an attachment. Most cases feed a mail, run one step and compare the
 * file's exact bytes, and they check that no ".old" copy is left beside the file. Other tests
 * compare the header analysis after a rewrite with a fresh analysis of the new bytes. The rest
 * cover failure paths (a failed rename, a leftover ".old", a write failing under a file size
 * limit) and whether the stored text holds bytes with the high bit set.
 */
#include "common/ktException.h"
#include "tests/message/MessageTestFixture.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

using Action = std::function<void(cMessage&)>;

struct RewriteCase {
    const char* name;
    std::string before; // the stored mail
    Action action;
    std::string after; // the exact bytes of the file afterwards
};

// Writes past `limit` bytes fail with EFBIG while the object lives.
class FileSizeLimit {
public:
    // Ignores SIGXFSZ, so a write past the limit fails with EFBIG instead of ending the process.
    // Only the soft limit is lowered, and the old limits are saved for the destructor.
    explicit FileSizeLimit(rlim_t limit)
    {
        m_OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_Old);
        rlimit lower = m_Old;
        lower.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Restores the old size limit first, so no write can still raise SIGXFSZ once the old handler
    // is back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_Old);
        std::signal(SIGXFSZ, m_OldHandler);
    }
    // A copy would restore the saved limit and handler a second time, so copying is forbidden.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_Old{};
    void (*m_OldHandler)(int) = nullptr;
};

} // namespace

class MessageRewrite : public MessageTest {
protected:
    // The message as the next process loads it from the queue file.
    static std::unique_ptr<cMessage> Reloaded(cMessage& m)
    {
        std::vector<std::string> names;
        ktArchive out = ktArchive::ForStoring();
        m.Serialize(out, names);
        auto loaded = std::make_unique<cMessage>();
        ktArchive in = ktArchive::ForLoading(out.Bytes());
        loaded->Serialize(in, names);
        return loaded;
    }

    // The message is fed the stored mail and then rewritten by the case's action. The exact file
    // bytes must match, and no ".old" copy may remain.
    void Check(const RewriteCase& c)
    {
        cMessage m;
        Feed(m, c.before);
        c.action(m);
        EXPECT_EQ(ReadTextFile(m.FilePath()), c.after) << c.name;
        EXPECT_FALSE(std::filesystem::exists(m.FilePath() + ".old")) << c.name;
    }
};

TEST_F(MessageRewrite, SetHeaderAndReplaceHeaderGiveExactBytes)
{
    const auto set = [](cMessage& m) { m.SetHeader("X-Spam", "yes"); };
    const auto replace = [](cMessage& m) { m.ReplaceHeader("X-Spam", "yes"); };
    // SetHeader matches the name in any letter case and replaces the first occurrence. It drops
    // that occurrence's folded lines and any later occurrence, and lines after the empty line
    // stay. ReplaceHeader rewrites the first header line that holds the name and a colon, even
    // inside another header, and keeps the rest. A missing header goes before the empty line. In a
    // value, each CR and each LF becomes one blank, so "\r\n" becomes two blanks.
    const RewriteCase cases[] = {
        {"set: first occurrence replaced, its fold and the second occurrence go",
         "From: a@x.de\r\nX-Spam: old\r\n  folded\r\nSubject: s\r\nx-spam: again\r\n more\r\n\r\nbody\r\n"
         "X-Spam: in body\r\n",
         set, "From: a@x.de\r\nX-Spam: yes\r\nSubject: s\r\n\r\nbody\r\nX-Spam: in body\r\n"},
        {"set: missing header goes before the empty line", "From: a@x.de\r\nSubject: s\r\n\r\nbody\r\n", set,
         "From: a@x.de\r\nSubject: s\r\nX-Spam: yes\r\n\r\nbody\r\n"},
        {"set: a header that never ends gets the line at the end", "From: a@x.de\r\nSubject: s\r\n", set,
         "From: a@x.de\r\nSubject: s\r\nX-Spam: yes\r\n"},
        {"set: lines that read like the old marker stay", "X-Ignore: This\r\nX-Spam: no\r\n\r\nX-Ignore: This\r\n", set,
         "X-Ignore: This\r\nX-Spam: yes\r\n\r\nX-Ignore: This\r\n"},
        {"replace: the first line holding the name and a colon, also inside another header",
         "Subject: about X-Spam: no\r\nX-Spam: old\r\n more\r\n\r\nbody\r\n", replace,
         "X-Spam: yes\r\nX-Spam: old\r\n more\r\n\r\nbody\r\n"},
        {"replace: missing header goes before the empty line", "From: a@x.de\r\n\r\nX-Spam: body\r\n", replace,
         "From: a@x.de\r\nX-Spam: yes\r\n\r\nX-Spam: body\r\n"},
        {"set: line breaks in the value become blanks", "From: a@x.de\r\n\r\nb\r\n",
         [](cMessage& m) { m.SetHeader("X-Spam-Check", "word\r\nBcc: evil@bad.example\rx\ny"); },
         "From: a@x.de\r\nX-Spam-Check: word  Bcc: evil@bad.example x y\r\n\r\nb\r\n"},
        {"replace: line breaks in the value become blanks", "From: a@x.de\r\n\r\nb\r\n",
         [](cMessage& m) { m.ReplaceHeader("X-Spam", "a\nBcc: evil@bad.example"); },
         "From: a@x.de\r\nX-Spam: a Bcc: evil@bad.example\r\n\r\nb\r\n"},
        {"subject: line breaks in the value become blanks", "Subject: s\r\n\r\nb\r\n",
         [](cMessage& m) { m.SetSubject("new\r\nBcc: evil@bad.example"); },
         "Subject: new  Bcc: evil@bad.example\r\n\r\nb\r\n"},
    };
    for (const RewriteCase& c : cases)
        Check(c);

    // The analysis of the rewritten file finds no recipient in the value.
    cMessage m;
    Feed(m, "To: a@x.de\r\n\r\nb\r\n");
    m.SetHeader("X-Spam-Check", "word\r\nBcc: evil@bad.example");
    // The injected "Bcc:" stays inside one header value, so the analysis takes no recipient from
    // it.
    EXPECT_EQ(m.m_Recipients.find("evil@bad.example"), std::string::npos);
}

TEST_F(MessageRewrite, SubjectAndMessageIdRewrites)
{
    const auto spam = [](cMessage& m) { m.PrefixSubject("[SPAM]"); };
    const RewriteCase cases[] = {
        {"plain subject", "Subject: Hello\r\nTo: t@x.de\r\n\r\nb\r\n", spam,
         "Subject: [SPAM] Hello\r\nTo: t@x.de\r\n\r\nb\r\n"},
        {"blanks around the subject", "Subject:   Hello there  \r\n\r\nb\r\n", spam,
         "Subject: [SPAM] Hello there\r\n\r\nb\r\n"},
        {"empty subject", "Subject: \r\nTo: t@x.de\r\n\r\nb\r\n", spam, "Subject: [SPAM]\r\nTo: t@x.de\r\n\r\nb\r\n"},
        {"missing subject", "To: t@x.de\r\n\r\nb\r\n", spam, "To: t@x.de\r\nSubject: [SPAM]\r\n\r\nb\r\n"},
        {"encoded subject", "Subject: =?iso-8859-1?Q?Hallo?=\r\n\r\nb\r\n", spam,
         "Subject: =?iso-8859-1?Q?\?= [SPAM] =?iso-8859-1?Q?Hallo?=\r\n\r\nb\r\n"},
        {"encoded subject keeps what follows the first word", "Subject: =?utf-8?B?SGFsbG8=?= =?utf-8?B?IQ==?=\r\n\r\n",
         spam, "Subject: =?utf-8?B?\?= [SPAM] =?utf-8?B?SGFsbG8=?= =?utf-8?B?IQ==?=\r\n\r\n"},
        {"unclosed encoded word is plain", "Subject: =?iso-8859-1?Q?Hallo\r\n\r\n", spam,
         "Subject: [SPAM] =?iso-8859-1?Q?Hallo\r\n\r\n"},
        {"folded subject loses its fold, a subject in the body stays",
         "Subject: one\r\n two\r\nTo: t@x.de\r\n\r\nSubject: attached\r\n", [](cMessage& m) { m.SetSubject("new"); },
         "Subject: new\r\nTo: t@x.de\r\n\r\nSubject: attached\r\n"},
        {"missing subject is added at the end of the header", "To: t@x.de\r\n \r\nbody\r\n",
         [](cMessage& m) { m.SetSubject("new"); }, "To: t@x.de\r\nSubject: new\r\n \r\nbody\r\n"},
    };
    for (const RewriteCase& c : cases)
        Check(c);

    cMessage m;
    Feed(m, "Message-ID: <a@x>\r\n <folded>\r\nTo: t@x.de\r\n\r\nb\r\n");
    const std::string name = m.GetFileName();
    // The folded Message-ID is replaced by one line holding the file name at the given domain, and
    // m_MessageId takes the same value.
    m.SetMessageIdToFileName("zelmor.example");
    EXPECT_EQ(ReadTextFile(File(name)), "Message-ID: <" + name + "@zelmor.example>\r\nTo: t@x.de\r\n\r\nb\r\n");
    EXPECT_EQ(m.m_MessageId, "<" + name + "@zelmor.example>");

    cMessage without;
    Feed(without, "To: t@x.de\r\n\r\n");
    // Without a Message-ID, the new line is added at the end of the header.
    without.SetMessageIdToFileName("zelmor.example");
    EXPECT_EQ(ReadTextFile(without.FilePath()),
              "To: t@x.de\r\nMessage-ID: <" + without.GetFileName() + "@zelmor.example>\r\n\r\n");
}

TEST_F(MessageRewrite, RepairRefeedAndWrap)
{
    const std::string split = "From: a@splitmail.example\r\nThread-Topic: t\r\n\r\nThread-Index: i\r\n"
                              "To: b@x.de\r\n\r\nbody\r\nlast\r\n";
    // RepairSplitHeader removes the empty line only when the sender is at splitmail.example and
    // the next line is Thread-Index. Trailing empty lines stay. Wrapping writes the head, the
    // mail, "\r\n" and the closing boundary, with no final line break.
    const RewriteCase cases[] = {
        {"split header joined, last line kept", split, [](cMessage& m) { m.RepairSplitHeader(); },
         "From: a@splitmail.example\r\nThread-Topic: t\r\nThread-Index: i\r\nTo: b@x.de\r\n\r\nbody\r\nlast\r\n"},
        {"other senders untouched", "From: a@x.de\r\nThread-Topic: t\r\n\r\nThread-Index: i\r\n",
         [](cMessage& m) { m.RepairSplitHeader(); }, "From: a@x.de\r\nThread-Topic: t\r\n\r\nThread-Index: i\r\n"},
        {"split header joined, empty lines at the end kept", split + "\r\n\r\n",
         [](cMessage& m) { m.RepairSplitHeader(); },
         "From: a@splitmail.example\r\nThread-Topic: t\r\nThread-Index: i\r\nTo: b@x.de\r\n\r\nbody\r\nlast\r\n"
         "\r\n\r\n"},
        {"a blank line not before Thread-Index stays", "From: a@splitmail.example\r\nMIME-Version: 1.0\r\n\r\nbody\r\n",
         [](cMessage& m) { m.RepairSplitHeader(); }, "From: a@splitmail.example\r\nMIME-Version: 1.0\r\n\r\nbody\r\n"},
        {"refeed keeps the bytes", "Subject: s\r\n\r\nline)\r\n\r\n", [](cMessage& m) { m.RefeedFile(); },
         "Subject: s\r\n\r\nline)\r\n\r\n"},
        {"wrap", "Subject: s\r\n\r\nb\r\n", [](cMessage& m) { m.WrapAsAttachment("HEAD\r\n--bnd\r\n", "bnd"); },
         "HEAD\r\n--bnd\r\nSubject: s\r\n\r\nb\r\n\r\n--bnd--"},
    };
    for (const RewriteCase& c : cases)
        Check(c);

    cMessage m;
    Feed(m, "Subject: old\r\nFrom: a@x.de\r\n\r\nb\r\n");
    m.m_bArchived = true;
    m.WrapAsAttachment("H\r\n", "b1");
    // The analysis stores values with a trailing blank, and the wrap re-analysed the wrapped
    // mail's own header.
    EXPECT_EQ(m.m_Subject, "old ");
    EXPECT_EQ(m.m_Sender, "a@x.de");
    // Both wrapping and re-feeding clear m_bArchived, since the file's text has changed.
    EXPECT_FALSE(m.m_bArchived);

    m.m_bArchived = true;
    m.RefeedFile();
    EXPECT_EQ(m.m_Subject, "old ") << "the analysis is rebuilt, not appended to";
    EXPECT_FALSE(m.m_bArchived);
}

namespace {

// The fields the header analysis fills, by name, as text.
std::vector<std::pair<std::string, std::string>> AnalysedFields(const cMessage& m)
{
    std::string addresses;
    for (const std::string& address : m.m_HeaderAddresses)
        addresses += address + ",";
    return {{"message id", m.m_MessageId},
            {"mailer", m.m_XMailer},
            {"recipients", m.m_Recipients},
            {"sender", m.m_Sender},
            {"from", m.m_FromText},
            {"subject", m.m_Subject},
            {"attachments", m.m_AttachmentNames},
            {"to", m.m_ToText},
            {"addresses", addresses},
            {"target", m.m_ForwardAllTo}};
}

} // namespace

// After any rewrite the analysis is that of the new text, field by field:
// nothing of the old text's analysis is left for the re-feed to append to.
TEST_F(MessageRewrite, AnalysisAfterARewriteIsThatOfTheNewText)
{
    const std::string mails[] = {
        "Message-ID: <id@x>\r\nThread-Index: ti\r\nX-Mailer: mx\r\nFrom: a@x.de\r\nTo: t@x.de\r\n"
        "Received: from h ([10.0.0.1]) for <r@x.de>; now\r\nSubject: s\r\nX-ZELMOR-TARGETADDRESS: boss@x.de\r\n"
        "Content-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n--bnd-1\r\n"
        "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nx\r\n--bnd-1--\r\n",
        // The header split by an empty line: the repair brings its second half into the analysis.
        "From: a@splitmail.example\r\nThread-Topic: t\r\n\r\nThread-Index: ti\r\nMessage-ID: <id@x>\r\n"
        "To: t@x.de\r\n\r\nbody\r\n",
    };
    const struct {
        const char* name;
        Action action;
    } rewrites[] = {
        {"set header", [](cMessage& m) { m.SetHeader("X-ZELMOR-TARGETADDRESS", "other@x.de"); }},
        {"replace header", [](cMessage& m) { m.ReplaceHeader("X-ZELMOR-REROUTE", "Unknown recipient r@x.de"); }},
        {"prefix subject", [](cMessage& m) { m.PrefixSubject("[SPAM]"); }},
        {"new message id", [](cMessage& m) { m.SetHeader("Message-ID", "<new@x>"); }},
        {"repair", [](cMessage& m) { m.RepairSplitHeader(); }},
        {"refeed", [](cMessage& m) { m.RefeedFile(); }},
        {"three rewrites",
         [](cMessage& m) {
             m.SetHeader("X-VT-TransferState", "0");
             m.SetHeader("X-VT-TransferState", "1");
             m.PrefixSubject("[R]");
         }},
    };
    for (const std::string& mail : mails) {
        for (const auto& r : rewrites) {
            cMessage m;
            // Both messages are trusted sources, so the target-address header counts the same way
            // in each.
            m.m_bTrustedSource = true;
            Feed(m, mail);
            r.action(m);
            cMessage fresh;
            fresh.m_bTrustedSource = true;
            // The fresh message is fed the rewritten bytes. Its analysis is what the rewritten
            // message must hold.
            Feed(fresh, ReadTextFile(m.FilePath()));
            const auto expected = AnalysedFields(fresh);
            const auto got = AnalysedFields(m);
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(got[i].second, expected[i].second) << r.name << ", " << got[i].first << ", " << mail;
            EXPECT_EQ(m.m_Analysis, fresh.m_Analysis) << r.name << ", " << mail;
            // find equals rfind only when "<id@x>" occurs at most once, or not at all, so a
            // doubled id from appending fails.
            EXPECT_EQ(fresh.m_MessageId.find("<id@x>"), fresh.m_MessageId.rfind("<id@x>")) << r.name;
        }
    }
}

// A rewrite keeps the form the owner gave the message's id (the intake's
// clean-up, the file name) while the text carries the same id; a new id in
// the text is taken as the analysis gives it.
TEST_F(MessageRewrite, TheIdKeepsTheFormItWasGivenWhileTheTextKeepsIt)
{
    // Each case overwrites m_MessageId with a given form. A rewrite that leaves the text's id
    // alone must keep that form. A rewrite that changes the id takes the analysed form, with its
    // trailing blank.
    const std::string mail = "Message-ID: <id@x>\r\nSubject: s\r\n\r\nb\r\n";
    const struct {
        const char* name;
        std::string given;
        Action action;
        std::string expected;
    } cases[] = {
        {"cleaned id, other header set", "<id@x>", [](cMessage& m) { m.SetHeader("X-Spam", "yes"); }, "<id@x>"},
        {"cleaned id, subject prefixed", "<id@x>", [](cMessage& m) { m.PrefixSubject("[SPAM]"); }, "<id@x>"},
        {"cleaned id, new id in the text", "<id@x>", [](cMessage& m) { m.SetHeader("Message-ID", "<new@x>"); },
         "<new@x> "},
        {"as analysed", "<id@x> ", [](cMessage& m) { m.ReplaceHeader("X-Spam", "yes"); }, "<id@x> "},
    };
    for (const auto& c : cases) {
        cMessage m;
        Feed(m, mail);
        m.m_MessageId = c.given;
        c.action(m);
        EXPECT_EQ(m.m_MessageId, c.expected) << c.name;
    }

    cMessage named;
    Feed(named, mail);
    named.SetMessageIdToFileName("zelmor.example");
    named.SetHeader("X-Spam", "yes");
    // The file-name id survives a later SetHeader, because the text still carries that id.
    EXPECT_EQ(named.m_MessageId, "<" + named.GetFileName() + "@zelmor.example>");
}

TEST_F(MessageRewrite, GetHeaderValueReadsTheHeaderOnly)
{
    cMessage m;
    // Each value is returned as raw text after the colon. "X-TAG" gives " b" from the second x-tag
    // line, so the match ignores letter case. A header only in the body, a missing name and the
    // prefix "X-Ta" all give an empty string.
    Feed(m, "Subject: first\r\nX-Tag:a\r\n cont\r\nx-tag: b\r\n\r\nX-Late: body\r\n");
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"Subject", " first"}, {"X-TAG", " b"}, {"X-Late", ""}, {"Missing", ""}, {"X-Ta", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.GetHeaderValue(c.name), c.value) << c.name;

    cMessage noFile;
    // With no message file there is nothing to read, and the call throws.
    EXPECT_THROW(noFile.GetHeaderValue("Subject"), ktException);
}

// The service's own marks survive its own rewrites, so the step that made
// the rewrite does not run a second time; the target-address header is obeyed
// again after a re-feed only in mail the service or the administrator wrote.
TEST_F(MessageRewrite, RewritesKeepStepMarksAndTrust)
{
    // The step marks must survive the three rewrites and the re-feed. The target address from the
    // header is taken again only for a trusted source. That clears m_bDistribute and sets
    // m_ForwardAllTo, while an untrusted message keeps both as set before.
    for (bool trusted : {false, true}) {
        cMessage m;
        m.m_bTrustedSource = trusted;
        Feed(m, "X-ZELMOR-TARGETADDRESS: boss@x.de\r\nSubject: s\r\n\r\nb\r\n");
        m.m_bSpamChecked = m.m_bVirusChecked = m.m_bOriginalToAdded = true;
        m.m_bDistribute = true; // only the re-feeds below may set the target again
        m.m_ForwardAllTo.clear();
        m.PrefixSubject("[SPAM]");
        m.SetHeader("X-Virus", "none");
        m.ReplaceHeader("X-Other", "1");
        m.RefeedFile();
        EXPECT_TRUE(m.m_bSpamChecked && m.m_bVirusChecked && m.m_bOriginalToAdded);
        EXPECT_EQ(m.m_Subject, "[SPAM] s ");
        EXPECT_EQ(m.m_bDistribute, !trusted);
        EXPECT_EQ(m.m_ForwardAllTo, trusted ? "boss@x.de " : "");
    }
}

TEST_F(MessageRewrite, FailedStepsLeaveTheMailAndTheOldFileIntact)
{
    // No message file: the rename fails; guarded steps retry for about 2 s.
    for (bool guarded : {true, false}) {
        cMessage m;
        // m_Clock is the fixture's clock. Its advance measures how long a step retried.
        const platform::Millis start = m_Clock.Now();
        try {
            guarded ? m.SetHeader("X-A", "1") : m.SetSubject("x");
            ADD_FAILURE() << "no exception";
        } catch (const ktException& e) {
            const std::string expected = "ERROR renaming " + m.GetFileName() + " to " + m.GetFileName() + ".old";
            // A guarded step's whole text must match. The unguarded one is compared only up to the
            // length of the expected message.
            EXPECT_EQ(e.GetText().substr(0, guarded ? std::string::npos : expected.size()), expected);
        }
        // SetHeader retried for 2001 ms on the test clock, while SetSubject failed at once.
        EXPECT_EQ(m_Clock.Now() - start, guarded ? 2001 : 0);
    }

    // A leftover that cannot be put back stops the rewrite and stays.
    cMessage m;
    Feed(m, "Subject: s\r\n\r\n");
    const std::string name = m.GetFileName();
    std::unique_ptr<cMessage> reloaded = Reloaded(m);
    // A non-empty directory under the ".old" name cannot be renamed back over the file.
    std::filesystem::create_directory(File(name + ".old"));
    WriteTextFile(File(name + ".old/keep"), "x");
    try {
        reloaded->ReplaceHeader("X-A", "1");
        ADD_FAILURE() << "no exception";
    } catch (const ktException& e) {
        // The reloaded message first tries to put the leftover back, and that failure stops the
        // rewrite.
        EXPECT_EQ(e.GetText(), "ERROR restoring " + name + ".old to " + name);
    }
    // The mail keeps its bytes, and the directory stays as it was.
    EXPECT_EQ(ReadTextFile(File(name)), "Subject: s\r\n\r\n");
    EXPECT_TRUE(std::filesystem::exists(File(name + ".old/keep")));
}

TEST_F(MessageRewrite, ALeftoverOldFileIsPutBackBeforeTheRewrite)
{
    cMessage m;
    Feed(m, "Subject: complete\r\n\r\nbody\r\n");
    const std::string name = m.GetFileName();
    // A process died in a rewrite: the old file is whole, the new one half
    // written; the next process loads the record from the queue.
    std::filesystem::rename(File(name), File(name + ".old"));
    WriteTextFile(File(name), "Subject: compl");
    std::unique_ptr<cMessage> reloaded = Reloaded(m);
    // The whole ".old" file replaces the half-written one before the header is set, so the result
    // holds the complete body.
    reloaded->SetHeader("X-A", "1");
    EXPECT_EQ(ReadTextFile(File(name)), "Subject: complete\r\nX-A: 1\r\n\r\nbody\r\n");
    EXPECT_FALSE(std::filesystem::exists(File(name + ".old")));
}

TEST_F(MessageRewrite, AnOldFileOfAnotherMailNeverReplacesANewMail)
{
    const std::string other = "Subject: other mail\r\n\r\nsecret\r\n";
    // Left beside the next free name before the message is named: the name is passed over.
    const std::string next = "2024030500000001.msg";
    WriteTextFile(File(next + ".old"), other);
    {
        cMessage m;
        // A ".old" beside the next free number makes the counter pass that number over.
        EXPECT_NE(m.GetFileName(), next);
        Feed(m, "Subject: new\r\n\r\nb\r\n");
        m.SetHeader("X-A", "1");
        EXPECT_EQ(ReadTextFile(m.FilePath()), "Subject: new\r\nX-A: 1\r\n\r\nb\r\n");
        m.DeleteFile();
    }
    // Deleting the new message left the other mail's ".old" as it was.
    EXPECT_EQ(ReadTextFile(File(next + ".old")), other);

    // Appearing beside a name already taken: neither file is replaced, the rewrite fails.
    cMessage m;
    Feed(m, "Subject: new\r\n\r\nb\r\n");
    WriteTextFile(m.FilePath() + ".old", other);
    // The ".old" appeared after this message was named. Both steps throw rather than overwrite it
    // or treat it as this mail's copy.
    EXPECT_THROW(m.SetHeader("X-A", "1"), ktException);
    EXPECT_THROW(m.RefeedFile(), ktException);
    EXPECT_EQ(ReadTextFile(m.FilePath()), "Subject: new\r\n\r\nb\r\n");
    EXPECT_EQ(ReadTextFile(m.FilePath() + ".old"), other);
    // The analysis is unchanged after the failed steps.
    EXPECT_EQ(m.m_Subject, "new ");
}

TEST_F(MessageRewrite, DeleteFileRemovesTheOldCopyToo)
{
    cMessage m;
    Feed(m, "Subject: s\r\n\r\n");
    WriteTextFile(m.FilePath() + ".old", "Subject: s\r\n\r\n");
    m.DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(m.FilePath()));
    EXPECT_FALSE(std::filesystem::exists(m.FilePath() + ".old"));
}

// A write that fails in the middle of a rewrite (the file size limit of the
// process) leaves the complete mail and the analysis as they were.
TEST_F(MessageRewrite, AWriteFailureInTheMiddleKeepsTheCompleteMail)
{
    const std::string bigBody = [] {
        std::string body;
        const std::string line(99, 'x');
        // Each line is 101 bytes, so the body stops at the first size of 1.5 MB or more.
        while (body.size() < 1'500'000) // two flushes: the first lands, the second fails
            body += line + "\r\n";
        return body;
    }();
    const struct {
        const char* name;
        std::string body;
        Action action;
    } cases[] = {
        {"set header, small", "b\r\n", [](cMessage& m) { m.SetHeader("X-Long", std::string(200, 'v')); }},
        {"set header, large", bigBody, [](cMessage& m) { m.SetHeader("X-Long", std::string(200, 'v')); }},
        {"subject, large", bigBody, [](cMessage& m) { m.PrefixSubject(std::string(200, 't')); }},
        {"wrap, large", bigBody, [](cMessage& m) { m.WrapAsAttachment(std::string(200, 'h'), "bnd"); }},
    };
    for (const auto& c : cases) {
        cMessage m;
        m.m_bArchived = true;
        const std::string original = "Subject: s\r\nFrom: a@x.de\r\n\r\n" + c.body;
        Feed(m, original);
        const HeaderAnalysisState analysis = m.m_Analysis;
        {
            // Each action adds at least 200 bytes, so the rewritten file cannot fit within the
            // original size plus 50 bytes.
            FileSizeLimit limit(original.size() + 50);
            EXPECT_THROW(c.action(m), ktException) << c.name;
        }
        // The old file is in place again, with its bytes unchanged and no copy beside it.
        EXPECT_EQ(ReadTextFile(m.FilePath()), original) << c.name;
        EXPECT_FALSE(std::filesystem::exists(m.FilePath() + ".old")) << c.name;
        EXPECT_EQ(m.m_Subject, "s ") << c.name;
        EXPECT_EQ(m.m_Sender, "a@x.de") << c.name;
        EXPECT_TRUE(m.m_bArchived) << c.name;
        EXPECT_EQ(m.m_Analysis, analysis) << c.name; // the feed goes on where it stood
        EXPECT_TRUE(m.m_LineBuffer.empty()) << c.name;

        // Without the limit the same step succeeds on the intact mail.
        c.action(m);
        EXPECT_GT(ReadTextFile(m.FilePath()).size(), original.size() + 50) << c.name;
    }
}

// Whether the stored text holds a byte with its high bit set is learned as
// the text is fed or a file is analysed, and follows every rewrite, copy and
// reload: it matches the bytes of the file afterwards.
TEST_F(MessageRewrite, KnowsWhetherItsTextHoldsEightBitBytes)
{
    // The literal is split so that the 'e' is not read as part of the preceding hex escape.
    const std::string umlaut = "Gr\xC3\xBC\xC3\x9F"
                               "e";
    const std::string plain = "From: a@x.de\r\nSubject: s\r\n\r\nbody\r\n";
    std::string longBody = "Subject: s\r\n\r\n";
    for (int i = 0; i < 3000; ++i)
        longBody += std::string(70, 'a') + "\r\n";
    // The head of a multipart mail. Cases append a preamble or parts under boundary "bnd-1".
    const std::string multipart = "Content-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n";
    // The message to look at after `then`: the fed one, or one it made.
    using Then = std::function<std::unique_ptr<cMessage>(cMessage&)>;
    struct Case {
        const char* name;
        std::string text;
        std::size_t block = 0; // fed in blocks of whole lines of about this many bytes; 0: at once
        Then then = {};
        bool eightBit;
    };
    // Wraps a plain action so that it returns nullptr, which makes the check look at the fed
    // message itself.
    const auto step = [](const Action& action) -> Then {
        return [action](cMessage& m) -> std::unique_ptr<cMessage> {
            action(m);
            return nullptr;
        };
    };
    // The dropped read-receipt header and the replaced preamble line never reach the file. Their
    // 8-bit bytes therefore do not count, under the settings enabled below.
    const Case cases[] = {
        {"7-bit", plain, 0, {}, false},
        {"in the header only", "Subject: " + umlaut + "\r\n\r\nbody\r\n", 0, {}, true},
        {"in a body block past the first 64 KB, fed in blocks", longBody + umlaut + "\r\nend\r\n", 4096, {}, true},
        {"long 7-bit body fed in blocks", longBody, 4096, {}, false},
        {"in a part's line that may be a delimiter",
         multipart + "--bnd-1\r\n\r\n-" + umlaut + "\r\n--bnd-1--\r\n",
         0,
         {},
         true},
        {"in a line without a line feed", "Subject: " + umlaut, 0, {}, true},
        {"only after the last line feed, which is not stored", plain + umlaut, 0, {}, false},
        {"in a dropped read-receipt request", "Disposition-Notification-To: " + umlaut + "\r\n\r\nb\r\n", 0, {}, false},
        {"replaced in the preamble", multipart + umlaut + "\r\n--bnd-1\r\n\r\nx\r\n--bnd-1--\r\n", 0, {}, false},
        {"SetHeader adds an 8-bit value", plain, 0, step([&](cMessage& m) { m.SetHeader("X-Name", umlaut); }), true},
        {"SetHeader replaces the only 8-bit value", "X-Name: " + umlaut + "\r\n" + plain, 0,
         step([](cMessage& m) { m.SetHeader("X-Name", "plain"); }), false},
        {"refeed", "Subject: " + umlaut + "\r\n\r\nb\r\n", 0, step([](cMessage& m) { m.RefeedFile(); }), true},
        {"emptied and fed 7-bit text", "Subject: " + umlaut + "\r\n\r\nb\r\n", 0, step([&](cMessage& m) {
             m.TruncateAndReset();
             Feed(m, plain);
         }),
         false},
        {"wrapped under an 8-bit head", plain, 0,
         step([&](cMessage& m) { m.WrapAsAttachment(umlaut + "\r\n--bnd\r\n", "bnd"); }), true},
        {"reloaded from its record", longBody + umlaut + "\r\n", 0, [](cMessage& m) { return Reloaded(m); }, true},
        {"7-bit, reloaded from its record", plain, 0, [](cMessage& m) { return Reloaded(m); }, false},
        {"a copy", "Subject: " + umlaut + "\r\n\r\nb\r\n", 0, [](cMessage& m) { return std::make_unique<cMessage>(m); },
         true},
        {"a file adopted", longBody + umlaut + "\r\n", 0,
         [&](cMessage& m) {
             WriteTextFile(File("left.msg"), ReadTextFile(m.FilePath()));
             auto adopted = std::make_unique<cMessage>();
             adopted->AdoptFile(File("left.msg"));
             return adopted;
         },
         true},
        {"findings recovered from a 7-bit file", plain, 0, step([](cMessage& m) {
             m.m_bEightBitText = true; // as a record before version 8 leaves it
             m.RecoverFindings();
         }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cMessage fed;
        // Read-receipt requests are removed and invalid characters are replaced, as the cases for
        // those lines need.
        ChangeSettings(fed, [](HeaderAnalysisSettings& s) {
            s.m_bRemoveReadReceiptRequests = true;
            s.m_bReplaceInvalidchars = true;
        });
        std::size_t start = 0;
        while (start < c.text.size()) {
            // With a block size, each chunk ends at the first line feed at or after start + block,
            // so chunks are whole lines of at least that size. For example, 4096 with 72-byte
            // lines cuts after 4104 bytes. Without a block size the text goes in one call.
            const std::size_t lf = c.block == 0 ? std::string::npos : c.text.find('\n', start + c.block);
            const std::size_t end = lf == std::string::npos ? c.text.size() : lf + 1;
            fed.AddData(std::string_view(c.text).substr(start, end - start));
            start = end;
        }
        // Flush ends the feed, so the file holds its final bytes before it is checked.
        fed.Flush();
        const std::unique_ptr<cMessage> made = c.then ? c.then(fed) : nullptr;
        const cMessage& m = made ? *made : fed;
        EXPECT_EQ(m.m_bEightBitText, c.eightBit);
        const std::string bytes = ReadTextFile(m.FilePath());
        // Scans the file's actual bytes, so the flag must agree with what is on disk and not only
        // with what was fed.
        EXPECT_EQ(std::any_of(bytes.begin(), bytes.end(), [](char b) { return (b & 0x80) != 0; }), c.eightBit);
    }
}
