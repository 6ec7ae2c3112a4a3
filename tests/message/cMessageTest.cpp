/*
 * Tests of cMessage as a stored mail: text handed to AddData or the fixture's Feed is analysed and
 * kept in a line buffer, and Flush appends that buffer to the message's file, which the tests read
 * back and compare byte for byte. Each test builds fresh messages and checks the file, the
 * buffered counts and the analysis fields after a chosen sequence of calls. The fixture's clock
 * and working folder show waits and file names. Later tests cover naming conflicts, write
 * failures, copies, compaction, receiving under a partial name, deletion, syncing, the virus scan
 * and the 8-bit byte test.
 */
#include "common/ktArchive.h"
#include "common/ktException.h"
#include "platform/files/Files.h"
#include "tests/message/MessageTestFixture.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace {

// True when `text` holds `prefix`, 14 digits and `suffix`.
bool HoldsStamped(const std::string& text, const std::string& prefix, const std::string& suffix)
{
    // Only the first occurrence of `prefix` is examined; a later one that does hold a stamp is not
    // looked for.
    const std::size_t at = text.find(prefix);
    // Requires at least 14 characters after the prefix, so the stamp taken next is always exactly
    // 14 long.
    if (at == std::string::npos || text.size() < at + prefix.size() + 14)
        return false;
    const std::string stamp = text.substr(at + prefix.size(), 14);
    // compare() clips the compared range at the end of `text`, so a suffix that runs past the end
    // compares unequal and gives false rather than a match. For example, ";
    // name=\"voicemail12345678901234.wav\"\r\n" passes with the prefix and suffix used below.
    return stamp.find_first_not_of("0123456789") == std::string::npos &&
           text.compare(at + prefix.size() + 14, suffix.size(), suffix) == 0;
}

} // namespace

class MessageFile : public MessageTest {};

TEST_F(MessageFile, StoresFedLinesWithCrLf)
{
    struct Case {
        const char* name;
        std::vector<std::string> feeds;
        std::string stored;
    };
    // A call without any line feed is stored as one whole line, but text after the last line feed
    // of a call that had one is not stored, even by Flush.
    const Case cases[] = {
        {"no line feed is one line", {"Subject: a"}, "Subject: a\r\n"},
        {"crlf", {"Subject: a\r\n"}, "Subject: a\r\n"},
        {"bare lf", {"Subject: a\n"}, "Subject: a\r\n"},
        {"partial line after the last lf is dropped", {"a: 1\nb: 2\npartial"}, "a: 1\r\nb: 2\r\n"},
        // Ctrl-Z ends no text here: it is a byte of the mail like any other.
        {"ctrl-z is kept", {"Subject: a\r\n", "\r\n", "8-bit \x1a body\r\n"}, "Subject: a\r\n\r\n8-bit \x1a body\r\n"},
        {"inner cr stays", {"Subject: a\rb\r\n"}, "Subject: a\rb\r\n"},
        {"empty from parts removed",
         {"From: \"\" <>\r\n", "\t\"\"x\"\"\r\n", "Subject: \"\" <>\r\n"},
         "From:  \r\n\tx\r\nSubject: \"\" <>\r\n"},
        {"references keep their first line",
         {"References: <1@x>\r\n", " <2@x>\r\n", "\r\n", "References: body\r\n", " body\r\n"},
         "References: <1@x>\r\n\r\nReferences: body\r\n body\r\n"},
    };
    // Each case starts from a fresh message, so nothing carries over between cases.
    for (const Case& c : cases) {
        cMessage m;
        for (const std::string& feed : c.feeds)
            m.AddData(feed);
        // Without Flush the lines could still sit in the buffer and the file would not show them.
        m.Flush();
        EXPECT_EQ(ReadTextFile(m.FilePath()), c.stored) << c.name;
    }
}

// The body is buffered in blocks where the analysis passes its lines over:
// the stored bytes, the analysis and the buffer's count must be those of a
// feed line by line, however the text is cut into calls.
TEST_F(MessageFile, BodyLinesAreStoredAndAnalysedAsFedLineByLine)
{
    // Declares boundary bnd-1 and opens a text/plain part, so the lines that follow in a case are
    // inside a part body.
    const std::string multipartHead = "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n"
                                      "preamble\r\n--bnd-1\r\nContent-Type: text/plain\r\n\r\n";
    // Each line is 64 to 68 bytes, so the body is roughly 2 MB, about twice the flush threshold
    // the buffer test below works against.
    const std::string longBody = [] {
        std::string body;
        for (int i = 0; i < 30'000; ++i)
            body += "line " + std::to_string(i) + " of a body longer than one block and the flush threshold\r\n";
        return body;
    }();
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
        std::string attachments;
    };
    // Only a bare line feed gets a CR added; CRs before a CRLF, a lone CR inside a line and CRs at
    // the start of a line are stored as fed. Attachment names are collected with a blank after
    // each.
    const Case cases[] = {
        {"line ends of a plain body", "Subject: s\r\n\r\nbare\nCR CR LF\r\r\nlone\rCR\r\n\n\r\n\r\rlast\n",
         "Subject: s\r\n\r\nbare\r\nCR CR LF\r\r\nlone\rCR\r\n\r\n\r\n\r\rlast\r\n", ""},
        {"dashes in a body without boundaries", "Subject: s\r\n\r\n--x\r\n-\n--\r\n",
         "Subject: s\r\n\r\n--x\r\n-\r\n--\r\n", ""},
        {"a delimiter line after CRs starts a part header",
         multipartHead +
             "text\r\n\r\r--bnd-1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n\r\nQUJD\r\n--bnd-1--\r\n",
         multipartHead +
             "text\r\n\r\r--bnd-1\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n\r\nQUJD\r\n--bnd-1--\r\n",
         "a.pdf "},
        {"lines that only look like delimiters",
         multipartHead + "-\r\n--bnd-2\r\nContent-Type: application/pdf; name=\"b.pdf\"\r\n--bnd-1\n"
                         "Content-Type: application/pdf; name=\"c.pdf\"\n\nx\n",
         multipartHead + "-\r\n--bnd-2\r\nContent-Type: application/pdf; name=\"b.pdf\"\r\n--bnd-1\r\n"
                         "Content-Type: application/pdf; name=\"c.pdf\"\r\n\r\nx\r\n",
         "c.pdf "},
        {"a body longer than a block and the flush threshold", "Subject: s\r\n\r\n" + longBody,
         "Subject: s\r\n\r\n" + longBody, ""},
    };
    // Every text in one call, one line per call, and in pieces of a few lines.
    for (const std::size_t linesPerCall : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        for (const Case& c : cases) {
            cMessage m;
            std::vector<std::string> calls(1);
            std::size_t lines = 0;
            for (const char byte : c.text) {
                calls.back() += byte;
                // Cuts only after a line feed, so no line is split across calls.
                if (byte == '\n' && linesPerCall != 0 && ++lines % linesPerCall == 0)
                    calls.emplace_back();
            }
            // A text ending on a line feed leaves an empty last piece, which is skipped.
            for (const std::string& call : calls)
                if (!call.empty())
                    m.AddData(call);
            // After any sequence of calls the buffer holds no more than the threshold.
            EXPECT_LE(m.m_nBufferedBytes, cMessage::kFlushThreshold) << c.name;
            // The count is the buffer's bytes less one per buffered line; a buffered "a\r\n"
            // counts 2, as the flush test below shows.
            EXPECT_EQ(m.m_nBufferedBytes, m.m_LineBuffer.Bytes().size() - m.m_LineBuffer.size())
                << c.name << " " << linesPerCall;
            m.Flush();
            EXPECT_EQ(ReadTextFile(m.FilePath()), c.stored) << c.name << " " << linesPerCall;
            EXPECT_EQ(m.m_AttachmentNames, c.attachments) << c.name << " " << linesPerCall;
            // The analysis keeps a blank after the subject's last word, so "Subject: s" gives "s
            // ".
            EXPECT_EQ(m.m_Subject, "s ") << c.name;
        }
    }
}

TEST_F(MessageFile, RemovalSwitchesDropLinesTheAnalysisStillSees)
{
    // The same text is fed with both switch settings, so the two results differ only by the
    // switches.
    for (bool remove : {false, true}) {
        cMessage m;
        ChangeSettings(m, [remove](HeaderAnalysisSettings& s) {
            s.m_bRemoveReadReceiptRequests = remove;
            s.m_bRemoveSensitivity = remove;
        });
        Feed(m, "Disposition-Notification-To: a@x.de\r\nSensitivity: Private\r\nTo: t@x.de\r\n\r\n");
        EXPECT_EQ(ReadTextFile(m.FilePath()),
                  remove ? "To: t@x.de\r\n\r\n"
                         : "Disposition-Notification-To: a@x.de\r\nSensitivity: Private\r\nTo: t@x.de\r\n\r\n");
        // The recipients are the same with and without removal: the analysis saw the two header
        // lines that were then left out of the file.
        EXPECT_EQ(m.m_Recipients, " \\  \\  \\ t@x.de ");
    }
}

// Both the name and the filename parameter get 14 digits before ".wav"; the same text in the body
// stays as it is.
TEST_F(MessageFile, VoicemailAttachmentsGetADateStamp)
{
    cMessage m;
    Feed(m, "Content-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n--bnd-1\r\n"
            "Content-Type: audio/wav; name=\"voicemail.wav\"\r\n"
            "Content-Disposition: attachment; filename=\"voice.wav\"\r\n\r\n"
            "voicemail.wav in the body\r\n");
    const std::string stored = ReadTextFile(m.FilePath());
    EXPECT_TRUE(HoldsStamped(stored, "; name=\"voicemail", ".wav\"\r\n")) << stored;
    EXPECT_TRUE(HoldsStamped(stored, "filename=\"voice", ".wav\"\r\n")) << stored;
    EXPECT_NE(stored.find("\r\nvoicemail.wav in the body\r\n"), std::string::npos);
}

TEST_F(MessageFile, InvalidCharactersAreReplacedInThePreambleOnly)
{
    // Holds a control byte, a tab and a byte with its high bit set; with replacement on, the
    // preamble becomes "a?\t?z", so the tab is kept.
    const std::string bad = "a\x01\t\xC8z";
    for (bool replace : {false, true}) {
        cMessage m;
        ChangeSettings(m, [replace](HeaderAnalysisSettings& s) { s.m_bReplaceInvalidchars = replace; });
        Feed(m, "Subject: " + bad + "\r\nContent-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n" + bad +
                    "\r\n--bnd-1\r\n\r\n" + bad + "\r\n");
        // The Subject line and the part body are stored unchanged in both settings; only the
        // preamble line changes.
        const std::string preamble = replace ? "a?\t?z" : bad;
        EXPECT_EQ(ReadTextFile(m.FilePath()), "Subject: " + bad +
                                                  "\r\nContent-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n" +
                                                  preamble + "\r\n--bnd-1\r\n\r\n" + bad + "\r\n");
    }
}

TEST_F(MessageFile, BufferIsWrittenBeforeItWouldPassTheThreshold)
{
    struct Case {
        std::size_t lineLength; // line feed included
        bool writtenBefore;
    };
    for (const Case c : {Case{20, true}, Case{10, false}}) {
        cMessage m;
        // 999,989 'x' and a line feed count 999,990 bytes in the buffer.
        m.AddData(std::string(999'990 - 1, 'x') + "\n");
        ASSERT_EQ(m.m_nBufferedBytes, 999'990u);
        m.AddData(std::string(c.lineLength - 1, 'y') + "\n");
        // 999,990 + 20 = 1,000,010 makes the first line be written before the new one is buffered,
        // while 999,990 + 10 = 1,000,000 stays in the buffer.
        if (c.writtenBefore) {
            // The written line is 999,989 bytes and a CRLF, so the file holds 999,991 bytes and
            // only the new line is counted.
            EXPECT_EQ(m.GetSize(), 999'990 + 1);
            EXPECT_EQ(m.m_nBufferedBytes, c.lineLength);
        } else {
            // Nothing was written, so the message still has no file and GetSize throws.
            EXPECT_THROW(m.GetSize(), ktException);
            EXPECT_EQ(m.m_nBufferedBytes, 999'990 + c.lineLength);
        }
    }
}

TEST_F(MessageFile, AMessageWithoutLinesHasNoFile)
{
    cMessage m;
    try {
        m.GetSize();
        FAIL() << "no exception";
    } catch (const ktException& e) {
        // The error names the message's file name.
        EXPECT_EQ(e.GetText(), "Messagefile " + m.GetFileName() + " could not be opened");
    }
    const platform::Millis before = m_Clock.Now();
    // The fixture clock shows that IsFileMissing spends 3000 ms before it reports the file
    // missing.
    EXPECT_TRUE(m.IsFileMissing());
    EXPECT_EQ(m_Clock.Now() - before, 3000);
    EXPECT_THROW(m.ReadLines(*std::make_unique<std::vector<std::string>>()), ktException);

    m.AddData("a\r\n");
    // AddData only buffers here; the size is that of the file, which is created by Flush.
    EXPECT_THROW(m.GetSize(), ktException); // buffered lines are not counted
    m.Flush();
    // "a\r\n" gives a 3-byte file.
    EXPECT_EQ(m.GetSize(), 3);
    EXPECT_FALSE(m.IsFileMissing());
}

TEST_F(MessageFile, ANameTakenMeanwhileIsNeverAppendedTo)
{
    cMessage m;
    const std::string first = m.GetFileName();
    // The file appears under the name after the message took it but before its first flush.
    WriteTextFile(File(first), "another mail\r\n"); // left there after the name was taken
    Feed(m, "Subject: mine\r\n");
    // The first flush finds the name taken and writes under a new one, leaving the other file's
    // bytes as they were.
    EXPECT_NE(m.GetFileName(), first);
    EXPECT_EQ(ReadTextFile(File(first)), "another mail\r\n");
    EXPECT_EQ(ReadTextFile(m.FilePath()), "Subject: mine\r\n");
    Feed(m, "second\r\n"); // later flushes append to its own file
    EXPECT_EQ(ReadTextFile(m.FilePath()), "Subject: mine\r\nsecond\r\n");
}

TEST_F(MessageFile, AFlushThatCannotWriteThrowsAndKeepsTheLines)
{
    cMessage unopenable;
    unopenable.m_FileName = "no-such-folder/x.msg";
    unopenable.AddData("a\r\n");
    try {
        unopenable.Flush();
        ADD_FAILURE() << "flushed into a folder that is not there";
    } catch (const ktException& e) {
        // The text carries the system's error text and the exception keeps the errno.
        EXPECT_EQ(e.GetText(), "Messagefile no-such-folder/x.msg could not be opened: No such file or directory");
        EXPECT_EQ(e.GetErrno(), ENOENT);
    }
    // The failed flush keeps its line in the buffer.
    EXPECT_EQ(unopenable.m_LineBuffer.size(), 1u);
    // A missing folder makes Flush throw at once, without waiting on the fixture clock.
    EXPECT_EQ(m_Clock.Now(), 0); // no try can work: no waits

    // /dev/full accepts the open but fails every write with ENOSPC.
    TheMessageStore().SetFolder("/dev/");
    cMessage full;
    full.m_FileName = "full";
    // TruncateAndReset opens the device under the message's name, so the flush below fails in the
    // write, not in the open.
    full.TruncateAndReset();
    full.AddData("a\r\n");
    try {
        full.Flush();
        ADD_FAILURE() << "flushed into a full device";
    } catch (const ktException& e) {
        EXPECT_EQ(e.GetErrno(), ENOSPC) << e.GetText();
    }
    EXPECT_EQ(full.m_LineBuffer.size(), 1u);
    // The line stays buffered with its count of 2 after the failed write.
    EXPECT_EQ(full.m_nBufferedBytes, 2u);

    unopenable.m_LineBuffer.clear();
    full.m_LineBuffer.clear();
    // Points the message store back at the fixture's folder for the messages made after this test.
    TheMessageStore().SetFolder(m_Dir.Path().string() + "/");
}

TEST_F(MessageFile, ACopyTakesStoredAndBufferedLines)
{
    cMessage original;
    original.m_bDistribute = false;
    original.m_ToText = "t";
    original.m_RecipientList = {"r@x.de"};
    Feed(original, "Subject: s\r\n");
    original.AddData("buffered\r\n");

    // The copy gets a file of its own, the stored lines and the buffered line; m_Subject,
    // m_bDistribute and the recipient list are copied, but m_ToText starts empty.
    cMessage copy(original);
    EXPECT_NE(copy.GetFileName(), original.GetFileName());
    EXPECT_EQ(copy.m_Subject, original.m_Subject);
    EXPECT_FALSE(copy.m_bDistribute);
    EXPECT_EQ(copy.m_ToText, "");
    EXPECT_EQ(copy.m_RecipientList, original.m_RecipientList);
    EXPECT_EQ(ReadTextFile(copy.FilePath()), "Subject: s\r\n");
    // Flushing the copy writes only into the copy's file; the original's buffered line stays out
    // of the original's file.
    copy.Flush();
    EXPECT_EQ(ReadTextFile(copy.FilePath()), "Subject: s\r\nbuffered\r\n");
    EXPECT_EQ(ReadTextFile(original.FilePath()), "Subject: s\r\n");
}

TEST_F(MessageFile, CopyToFolderNeverOverwrites)
{
    cMessage m;
    Feed(m, "a\r\n");
    std::filesystem::create_directory(File("archive"));
    // The copy's name is the first 16 characters of the message's file name with the given
    // extension; an empty extension gives ".msg".
    const std::string stem = m.GetFileName().substr(0, 16);
    // An empty string means the copy was made.
    EXPECT_EQ(m.CopyToFolder(File("archive"), "eml"), "");
    EXPECT_EQ(m.CopyToFolder(File("archive"), ""), "");
    EXPECT_EQ(ReadTextFile(File("archive/" + stem + ".eml")), "a\r\n");
    EXPECT_EQ(ReadTextFile(File("archive/" + stem + ".msg")), "a\r\n");
    Feed(m, "b\r\n");
    // The file there holds other bytes now: it stays, and is not this mail's copy.
    EXPECT_EQ(m.CopyToFolder(File("archive"), "eml"), "a file of that name with other bytes is there");
    EXPECT_EQ(ReadTextFile(File("archive/" + stem + ".eml")), "a\r\n");
    // A missing folder returns the system's error text for ENOENT.
    EXPECT_EQ(m.CopyToFolder(File("missing"), "eml"), platform::ErrnoText(ENOENT));
}

TEST_F(MessageFile, ReadLinesEndsWithTheEmptyEndOfFileRead)
{
    cMessage m;
    Feed(m, "one\r\ntwo\r\n");
    std::vector<std::string> lines{"before"};
    // ReadLines appends to the vector after what it already holds and ends with an empty string.
    m.ReadLines(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "one", "two", ""}));

    cMessage fromFile;
    WriteTextFile(File("in.txt"), "x\r\ny");
    fromFile.AddTextFile(File("in.txt"));
    // The file's last line has no line end; it is stored with a CRLF and nothing is added after
    // it.
    EXPECT_EQ(ReadTextFile(fromFile.FilePath()), "x\r\ny\r\n") << "a text file adds no line";
}

TEST_F(MessageFile, TruncateAndResetEmptiesTheFileAndTheAnalysis)
{
    cMessage m;
    // The step marks are set first, so the test can show that the reset clears them.
    m.m_bSpamChecked = m.m_bVirusChecked = m.m_bArchived = m.m_bOriginalToAdded = true;
    Feed(m,
         "Message-ID: <1@x>\r\nTo: t@x.de\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n");
    m.AddData("buffered\r\n");
    // The reset drops the buffered line too, so the file size is 0 with nothing left to flush.
    m.TruncateAndReset();
    EXPECT_EQ(m.GetSize(), 0);
    EXPECT_TRUE(m.m_LineBuffer.empty());
    EXPECT_EQ(m.m_Subject, "");
    EXPECT_EQ(m.m_Recipients, "");
    EXPECT_EQ(m.m_Analysis, HeaderAnalysisState{}); // header names and Received text included
    EXPECT_TRUE(m.m_Analysis.m_Parse.m_Boundaries.Empty());
    EXPECT_TRUE(m.m_Analysis.m_bInHeader);
    EXPECT_FALSE(m.m_Analysis.m_bInPreamble || m.m_Analysis.m_bMultipart || m.m_bSpamChecked || m.m_bVirusChecked ||
                 m.m_bArchived || m.m_bOriginalToAdded);
    EXPECT_EQ(m.m_MessageId, "");
    EXPECT_EQ(m.m_ToText, "");
}

namespace {

// The queue record and the analysis results of a message, as delivery and
// the checks use them.
std::string RecordAndResults(cMessage& m)
{
    // The record as the queue stores it, followed by analysis results each after a "|", so any
    // change to one of them changes the text.
    ktArchive archive = ktArchive::ForStoring();
    std::vector<std::string> names;
    m.Serialize(archive, names);
    std::string text = archive.Bytes();
    for (const std::string* member : {&m.m_XMailer, &m.m_ToText, &m.m_Recipients, &m.m_Subject, &m.m_AttachmentNames})
        text += "|" + *member;
    for (const std::string& address : m.m_HeaderAddresses)
        text += "|" + address;
    return text;
}

} // namespace

TEST_F(MessageFile, CompactKeepsTheRecordAndTheResultsThroughRewrites)
{
    // A mail with Received, From, To, Cc, Subject, Message-ID and X-Mailer headers and one PDF
    // part, so every result in RecordAndResults has a value.
    const std::string mail = "Received: from mx.example ([192.0.2.7]) by pop.example for <ann@x.example>; Mon\r\n"
                             "From: \"Bob\" <bob@y.example>\r\nTo: ann@x.example\r\nCc: carl@x.example\r\n"
                             "Subject: figures\r\nMessage-ID: <1@y.example>\r\nX-Mailer: m 1\r\n"
                             "Content-Type: multipart/mixed; boundary=\"bnd-1\"\r\n\r\n--bnd-1\r\n"
                             "Content-Type: application/pdf; name=\"f.pdf\"\r\n\r\nQQQQ\r\n--bnd-1--\r\n";
    cMessage compacted;
    cMessage plain;
    // Both messages are fed the same text, so each can be compared with the other.
    for (cMessage* m : {&compacted, &plain}) {
        m->m_AccountName = "A mailbox of some length";
        Feed(*m, mail);
    }
    const std::string before = RecordAndResults(compacted);
    // Compact changes neither the record nor the results, but drops the boundary list and shrinks
    // m_Recipients to its size.
    compacted.Compact();
    EXPECT_EQ(RecordAndResults(compacted), before);
    EXPECT_TRUE(compacted.m_Analysis.m_Parse.m_Boundaries.Empty());
    EXPECT_EQ(compacted.m_Recipients.capacity(), compacted.m_Recipients.size());

    // A rewrite feeds the text again from its start: the compacted message
    // comes out as the other one does, and compact again.
    compacted.SetHeader("X-ZELMOR-TEST", "1");
    plain.SetHeader("X-ZELMOR-TEST", "1");
    compacted.PrefixSubject("[tag]");
    plain.PrefixSubject("[tag]");
    EXPECT_EQ(ReadTextFile(compacted.FilePath()), ReadTextFile(plain.FilePath()));
    // The record holds the file name, which differs between the two messages; it is replaced by
    // "NAME" at its first occurrence so only the other bytes are compared.
    const auto withoutName = [](cMessage& m) {
        const std::string name = m.GetFileName();
        std::string text = RecordAndResults(m);
        return text.replace(text.find(name), name.size(), "NAME");
    };
    EXPECT_EQ(withoutName(compacted), withoutName(plain));
    // After the rewrite the compacted message is compact again, while the plain one keeps its
    // boundaries.
    EXPECT_TRUE(compacted.m_Analysis.m_Parse.m_Boundaries.Empty());
    EXPECT_FALSE(plain.m_Analysis.m_Parse.m_Boundaries.Empty());
}

// A mail being received never stands under a message file name: not after a
// flush in the middle, not when a name is taken before its end, and a
// deleted one takes no other mail's file with it.
TEST_F(MessageFile, AReceivedTextGetsItsNameOnlyWhenMarkedComplete)
{
    cMessage m;
    // From here the lines are flushed into the file name with ".part" added, and the name itself
    // stays free.
    m.ReceiveUnderPartialName();
    const std::string first = m.GetFileName();
    Feed(m, "Subject: mine\r\n");
    // Kept in the buffer until MarkComplete, so the ".part" file holds only the first line.
    m.AddData("last line\r\n");
    EXPECT_FALSE(std::filesystem::exists(File(first)));
    EXPECT_EQ(ReadTextFile(File(first + ".part")), "Subject: mine\r\n");
    WriteTextFile(File(first), "another mail\r\n"); // the name was taken meanwhile
    // MarkComplete writes the buffered line, takes a new name because the first is taken, and
    // removes the ".part" file.
    m.MarkComplete();
    EXPECT_NE(m.GetFileName(), first);
    EXPECT_EQ(ReadTextFile(File(first)), "another mail\r\n");
    EXPECT_EQ(ReadTextFile(m.FilePath()), "Subject: mine\r\nlast line\r\n");
    EXPECT_FALSE(std::filesystem::exists(File(first + ".part")));

    cMessage failed;
    failed.ReceiveUnderPartialName();
    // Another file takes the name while this mail is still received under ".part".
    WriteTextFile(failed.FilePath(), "another mail\r\n");
    Feed(failed, "cut sh");
    // Deleting the unfinished mail removes its ".part" file but not the file under the name it
    // would have had.
    failed.DeleteFile();
    EXPECT_EQ(ReadTextFile(failed.FilePath()), "another mail\r\n");
    EXPECT_FALSE(std::filesystem::exists(failed.FilePath() + ".part"));
}

// The descriptor a completion hands out is the complete file under its own
// name (taken after a name was found taken too), or none when the last flush
// had nothing left to write.
TEST_F(MessageFile, CompletionHandsOutADescriptorOfTheFileItWrote)
{
    // Two files are the same when device and inode agree; a descriptor that is not valid never
    // matches.
    const auto sameFile = [](const platform::UniqueFd& fd, const std::string& path) {
        struct stat open {};
        struct stat named {};
        return fd.Valid() && ::fstat(fd.Get(), &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
               open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    };
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "name taken" : "name free");
        cMessage m;
        m.ReceiveUnderPartialName();
        Feed(m, "Subject: mine\r\n");
        m.AddData("last line\r\n");
        if (nameTaken)
            WriteTextFile(m.FilePath(), "another mail\r\n");
        platform::UniqueFd written;
        // MarkComplete hands out the descriptor through its argument.
        m.MarkComplete(&written);
        EXPECT_TRUE(sameFile(written, m.FilePath()));
        EXPECT_EQ(ReadTextFile(m.FilePath()), "Subject: mine\r\nlast line\r\n");
    }

    cMessage flushed;
    flushed.ReceiveUnderPartialName();
    // Feed leaves nothing in the buffer, so MarkComplete has nothing to write and hands out no
    // descriptor.
    Feed(flushed, "Subject: all written\r\n");
    platform::UniqueFd none;
    flushed.MarkComplete(&none);
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(ReadTextFile(flushed.FilePath()), "Subject: all written\r\n");
}

TEST_F(MessageFile, DeleteFileRemovesTheFileAndForgetsItsLines)
{
    cMessage m;
    Feed(m, "a\r\n");
    m.AddData("b\r\n");
    // DeleteFile removes the file and also forgets the buffered "b\r\n".
    m.DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(m.FilePath()));
    // With the buffer empty, Flush creates no file again.
    m.Flush();
    EXPECT_FALSE(std::filesystem::exists(m.FilePath()));
    m.DeleteFile(); // a missing file is no error
}

TEST_F(MessageFile, SyncMakesABatchDurableOrNamesTheFailure)
{
    cMessage a, b;
    Feed(a, "a\r\n");
    Feed(b, "b\r\n");
    std::vector<std::string> names;
    a.AddFileNameTo(names);
    b.AddFileNameTo(names);
    // Both files exist, so this call is expected not to throw.
    SyncMessageFiles(names);
    names.emplace_back("gone.msg");
    try {
        // A name with no file makes the whole batch fail, and the error names that file.
        SyncMessageFiles(names);
        FAIL() << "no exception";
    } catch (const ktException& e) {
        EXPECT_NE(e.GetText().find("gone.msg"), std::string::npos);
    }
}

namespace {

using Kind = platform::VirusScanOutcome::Kind;

// Records each path it is asked to scan, then throws or returns the answer set by the test.
class FakeScanner : public VirusScanner {
public:
    platform::VirusScanOutcome ScanFile(const std::string& path) override
    {
        m_Paths.push_back(path);
        if (m_bThrow)
            throw std::runtime_error("engine failed");
        return m_Answer;
    }
    std::vector<std::string> m_Paths;
    platform::VirusScanOutcome m_Answer;
    bool m_bThrow = false;
};

} // namespace

TEST_F(MessageFile, ScanForVirusAsksTheScannerOnlyInMode2)
{
    FakeScanner scanner;
    cMessage m;
    m.m_VirusName = "old";
    // Mode 1 reports Failed without calling the scanner and clears the old virus name.
    EXPECT_EQ(m.ScanForVirus(1, scanner).kind, Kind::Failed);
    EXPECT_EQ(m.m_VirusName, "");
    EXPECT_TRUE(scanner.m_Paths.empty());

    scanner.m_Answer = {Kind::Infected, "  Eicar-Test  \t"};
    platform::VirusScanOutcome outcome = m.ScanForVirus(2, scanner);
    EXPECT_EQ(outcome.kind, Kind::Infected);
    // The scanner's text is trimmed of blanks and tabs before it is returned and kept as the virus
    // name.
    EXPECT_EQ(outcome.text, "Eicar-Test");
    EXPECT_EQ(m.m_VirusName, "Eicar-Test");
    EXPECT_EQ(scanner.m_Paths, std::vector<std::string>{m.FilePath()});

    scanner.m_Answer = {Kind::Infected, " "};
    outcome = m.ScanForVirus(2, scanner);
    // A name that is blank after trimming turns Infected into Clean with an empty text.
    EXPECT_EQ(outcome.kind, Kind::Clean);
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(m.m_VirusName, "");

    // A scan that failed, or no engine at all, is no clean result, and says why.
    scanner.m_bThrow = true;
    m.m_VirusName = "old";
    // The exception's message becomes the outcome text, and the old virus name is cleared.
    outcome = m.ScanForVirus(2, scanner);
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.text, "engine failed");
    EXPECT_EQ(m.m_VirusName, "");
    scanner.m_bThrow = false;
    scanner.m_Answer = {Kind::Failed, "no antivirus engine is loaded"};
    outcome = m.ScanForVirus(2, scanner);
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_EQ(outcome.text, "no antivirus engine is loaded");
}

// The 8-bit byte test reads words, a tail and an overlapping last word: a
// byte with its high bit set is found at every place of texts of every
// length around the word and run sizes, and nothing in 7-bit texts.
TEST_F(MessageFile, AnEightBitByteIsFoundWhereverItIs)
{
    // Sizes 0 to 70 cover empty texts, texts shorter than a word and several word lengths; '\x7f'
    // is the highest byte without the high bit.
    for (std::size_t size = 0; size <= 70; ++size) {
        const std::string plain(size, '\x7f');
        EXPECT_FALSE(AnyEightBitByte(plain)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            std::string text = plain;
            // '\x80' is the lowest byte with the high bit, placed once at every position of the
            // text.
            text[at] = '\x80';
            EXPECT_TRUE(AnyEightBitByte(text)) << size << " " << at;
        }
    }
}
