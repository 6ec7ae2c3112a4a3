/*
 * Tests the header analysis that cMessage runs as lines are added: each case may first change
 * switches through ChangeSettings, then feeds a mail line by line and compares the texts and
 * states gathered. The expected m_Recipients values show its layout: each line that starts a
 * header field appends a marker of blank, backslash, blank. A recipient header whose switch is on
 * then adds its value and a blank. StripRecipientPatterns is also tested alone, including how its
 * pattern errors reach the caller of AddData.
 */
#include "message/HeaderAnalysis.h"

#include "common/ktException.h"
#include "common/ktFormat.h"
#include "tests/message/MessageTestFixture.h"

#include <functional>
#include <vector>

namespace {

// Feeds a mail given with "\n" line ends line by line, as a download does.
void FeedLines(cMessage& m, const std::string& mail)
{
    // Each piece up to a "\n" is fed with "\r\n" in its place, so "To: a\n\nb\n" gives the calls
    // "To: a\r\n", "\r\n" and "b\r\n". Text after the last "\n" is never fed, so every mail here
    // ends with one.
    std::size_t start = 0;
    for (std::size_t lf; (lf = mail.find('\n', start)) != std::string::npos; start = lf + 1)
        m.AddData(mail.substr(start, lf - start) + "\r\n");
}

using Prepare = std::function<void(cMessage&)>;

// The text with every run of blanks made one blank.
std::string Squeeze(const std::string& text)
{
    // Only runs of the space character shrink, and tabs stay. Two markers in a row thus read as
    // blank, backslash, blank, backslash, blank, however many blanks lay between them.
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

void HeaderOff(cMessage& m, int n)
{
    // Switch numbers start at 3, so n = 3 clears index 0 and n = 21 clears index 18. Switch 2 is
    // set through m_bCheckDeliveredTo instead, as the rows test does.
    ChangeSettings(m, [n](HeaderAnalysisSettings& s) { s.m_bEnableHeader[n - 3] = false; });
}

// What a mail's header gives, as one text: recipients, sender, From, To,
// subject, attachment names, boundaries, header addresses, the states and
// the bytes kept for the file.
std::string AnalysisSummary(const cMessage& m)
{
    // Flags appear only when set, except "target ", which appears when m_bDistribute is off.
    // kept[] shows the line buffer, so a case also proves which lines stay in the file.
    std::string summary = "rcpt[" + m.m_Recipients + "] sender[" + m.m_Sender + "] from[" + m.m_FromText + "] to[" +
                          m.m_ToText + "] subject[" + m.m_Subject + "] names[" + m.m_AttachmentNames + "] bounds[";
    for (const std::string& boundary : m.m_Analysis.m_Parse.m_Boundaries.Texts())
        summary += boundary + " ";
    summary += "] ips[";
    for (const std::string& address : m.m_HeaderAddresses)
        summary += address + " ";
    summary += std::string("] ") + (m.m_Analysis.m_bMultipart ? "multipart " : "") +
               (m.m_Analysis.m_bInHeader ? "in-header " : "") + (m.m_bDistribute ? "" : "target ") + "kept[" +
               m.m_LineBuffer.Bytes() + "]";
    return summary;
}

} // namespace

class HeaderAnalysis : public MessageTest {};

TEST_F(HeaderAnalysis, EveryRecipientHeaderFollowsItsSwitch)
{
    struct Row {
        const char* header;
        int switchNo; // Enable_Header<n>; 2 for Check_DELIVERED_TO
    };
    // Where a switch number repeats (14, 22, 33), two names share one switch. Switches 4 and 32
    // are tested in RecipientHeaderSpecialRows.
    const Row rows[] = {
        {"Delivered-To", 2},
        {"Resent-To", 3},
        {"Rcpt-To", 5},
        {"X-Rcpt-To", 6},
        {"Resent-Cc", 7},
        {"Resent-Bcc", 8},
        {"X-Originally-To", 9},
        {"X-MDaemon-Deliver-To", 10},
        {"Original-Recipient", 11},
        {"X-WEBDE-Forward", 12},
        {"Envelope-To", 13},
        {"X-Envelope-To", 14},
        {"X-DEDE-Envelope-To", 14},
        {"X-Original-To", 15},
        {"X-Real-To", 16},
        {"X-Recipient", 17},
        {"X-To", 18},
        {"X-Lyris", 19},
        {"X-Apparently-To", 20},
        {"To", 21},
        {"Cc", 22},
        {"Bcc", 22},
        {"X-XS4ALL-To", 23},
        {"X-Delivered-To", 24},
        {"X-Mailhub-Apparently-To", 25},
        {"X-Rcpt-Original", 26},
        {"X-MailScanner-To", 27},
        {"X-KTo", 28},
        {"X-POP3Box-Name", 29},
        {"X-TLSNet-Mailpanel-To", 30},
        {"X-Tsumcor-For", 31},
        {"X-Forwarded-To", 33},
        {"X-Forwarded-For", 33},
        {"X-RZG-FWD-BY", 34},
        {"X-Forwarded-Original-Recipient", 35},
        {"X-IMP-To", 36},
        {"X-Greylist", 37},
        {"X-Orig-To", 38},
    };
    for (const Row& row : rows) {
        const std::string mail = std::string(row.header) + ": Dom\\User <u@x.de>\n\nbody\n";
        cMessage on;
        // Delivered-To is off by default, so the on case turns it on; every numbered switch is
        // left at its default and is expected to be on.
        ChangeSettings(on, [](HeaderAnalysisSettings& s) { s.m_bCheckDeliveredTo = true; });
        FeedLines(on, mail);
        EXPECT_EQ(on.m_Recipients, " \\ Dom/User <u@x.de> ") << row.header;

        cMessage off;
        if (row.switchNo == 2)
            ChangeSettings(off, [](HeaderAnalysisSettings& s) { s.m_bCheckDeliveredTo = false; });
        else
            HeaderOff(off, row.switchNo);
        FeedLines(off, mail);
        // Switched off, the header still adds its marker but no value.
        EXPECT_EQ(off.m_Recipients, " \\ ") << row.header;
    }
}

TEST_F(HeaderAnalysis, RecipientHeaderSpecialRows)
{
    struct Case {
        const char* name;
        std::string mail;
        Prepare setup;
        std::string recipients;
    };
    // X-Resent-To keeps its backslash. X-AF-Envelope-To counts under both switch 14 and switch 32,
    // so it appears twice until one is off. Folded lines and names with a blank before the colon
    // or a leading digit continue the field before them. A continuation adds only to its own
    // header.
    const Case cases[] = {
        {"delivered-to is off by default", "Delivered-To: a@x.de\n\n", [](cMessage&) {}, " \\ "},
        {"x-resent-to keeps backslashes", "X-Resent-To: D\\u a@x.de\n\n", [](cMessage&) {}, " \\ D\\u a@x.de "},
        {"x-resent-to follows header 4", "X-Resent-To: a@x.de\n\n", [](cMessage& m) { HeaderOff(m, 4); }, " \\ "},
        {"x-af-envelope-to counts twice", "X-AF-Envelope-To: a@x.de\n\n", [](cMessage&) {}, " \\ a@x.de a@x.de "},
        {"x-af-envelope-to through header 32", "X-AF-Envelope-To: a@x.de\n\n", [](cMessage& m) { HeaderOff(m, 14); },
         " \\ a@x.de "},
        {"x-af-envelope-to through header 14", "X-AF-Envelope-To: a@x.de\n\n", [](cMessage& m) { HeaderOff(m, 32); },
         " \\ a@x.de "},
        {"folded to appends each line", "To: a@x.de,\n\tb@x.de\nSubject: s\n\n", [](cMessage&) {},
         " \\ a@x.de, b@x.de  \\ "},
        {"blank before the colon continues", "To: a@x.de\nX-Bad : b@x.de\n\n", [](cMessage&) {},
         " \\ a@x.de X-Bad : b@x.de "},
        {"digit name continues", "To: a@x.de\n1X: b@x.de\n\n", [](cMessage&) {}, " \\ a@x.de 1X: b@x.de "},
        {"no recipient header gives markers", "Subject: s\nFrom: f@x.de\n\n", [](cMessage&) {}, " \\  \\ "},
        {"body lines do not count", "Subject: s\n\nTo: b@x.de\n", [](cMessage&) {}, " \\ "},
        {"odd-case name", "rEsEnT-tO: a@x.de\n\n", [](cMessage&) {}, " \\ a@x.de "},
        {"long name folded", "X-Forwarded-Original-Recipient: a@x.de\n\tb@x.de\n\n", [](cMessage&) {},
         " \\ a@x.de b@x.de "},
        {"next header's continuation is not the earlier one's", "To: a@x.de\nX-Other: b@x.de\n\tc@x.de\n\n",
         [](cMessage&) {}, " \\ a@x.de  \\ "},
    };
    for (const Case& c : cases) {
        cMessage m;
        c.setup(m);
        FeedLines(m, c.mail);
        EXPECT_EQ(m.m_Recipients, c.recipients) << c.name;
    }
}

TEST_F(HeaderAnalysis, ToTextIsKeptWhateverTheSwitch)
{
    cMessage m;
    // Switch 21 keeps To out of m_Recipients, but m_ToText still gathers the value, with the
    // folded line joined after a blank.
    HeaderOff(m, 21);
    FeedLines(m, "To: a@x.de,\n b@x.de\n\n");
    EXPECT_EQ(m.m_ToText, "a@x.de, b@x.de ");
    EXPECT_EQ(m.m_Recipients, " \\ ");
}

TEST_F(HeaderAnalysis, ReceivedForAddressesGoBeforeTheNextMarker)
{
    struct Case {
        const char* name;
        std::string mail;
        bool enabled;
        std::string recipients;
    };
    const Case cases[] = {
        {"followed by a header", "Received: from a by b\n\tfor <u@x.de>; Mon, 1 Jan 2024\nSubject: s\n\n", true,
         " \\ u@x.de \\ "},
        {"last header contributes nothing", "Subject: s\nReceived: from a by b for <u@x.de>;\n\n", true, " \\ \\ "},
        {"switched off", "Received: from a by b for <u@x.de>;\nSubject: s\n\n", false, " \\ \\ "},
        {"upper-case FOR is no keyword", "Received: from a by b FOR <u@x.de>;\nSubject: s\n\n", true, " \\ \\ "},
        {"address with a slash", "Received: by b for D\\x/y@x.de;\nSubject: s\n\n", true, " \\ x/y@x.de \\ "},
    };
    for (const Case& c : cases) {
        cMessage m;
        ChangeSettings(m, [&](HeaderAnalysisSettings& s) { s.m_bEnableReceivedfor = c.enabled; });
        FeedLines(m, c.mail);
        EXPECT_EQ(Squeeze(m.m_Recipients), c.recipients) << c.name;
    }
}

TEST_F(HeaderAnalysis, SenderPrecedence)
{
    struct Case {
        const char* name;
        std::string header;
        std::string sender;
    };
    // The sender is the last From that holds an address, lower-cased, whatever its order with
    // Reply-To. Without one, the first fallback header counts (Sender, Return-Path, Reply-To,
    // Envelope-From). Quoted display text is never taken as the address.
    const Case cases[] = {
        {"from alone", "From: Ann <Ann@X.de>\n", "ann@x.de"},
        {"from after reply-to wins", "Reply-To: r@x.de\nFrom: f@x.de\n", "f@x.de"},
        {"from before reply-to wins", "From: f@x.de\nReply-To: r@x.de\n", "f@x.de"},
        {"latest from wins", "From: f@x.de\nFrom: g@x.de\n", "g@x.de"},
        {"from without address keeps sender", "Return-Path: <p@x.de>\nFrom: Nobody\n", "p@x.de"},
        {"first fallback header wins", "Sender: s@x.de\nReturn-Path: <p@x.de>\n", "s@x.de"},
        {"envelope-from counts", "Envelope-From: e@x.de\n", "e@x.de"},
        {"quoted text is no address", "From: \"q@x.de\" <f@x.de>\n", "f@x.de"},
        {"none", "Subject: s@x.de\n", ""},
        {"odd-case from", "fROM: Ann <Ann@X.de>\nReply-To: r@x.de\n", "ann@x.de"},
        {"odd-case fallback header", "rEPLY-tO: r@x.de\n", "r@x.de"},
        {"backslash in from becomes a slash", "From: Dom\\Ann@X.de\n", "dom/ann@x.de"},
    };
    for (const Case& c : cases) {
        cMessage m;
        // The blank line ends the header, so the body's "From:" must leave the sender as the
        // header set it.
        FeedLines(m, c.header + "\nbody From: z@x.de\n");
        EXPECT_EQ(m.m_Sender, c.sender) << c.name;
    }
}

TEST_F(HeaderAnalysis, GathersTextsOfTheHeader)
{
    cMessage m;
    FeedLines(m, "From: Ann <a@x.de>\n"
                 "Subject: =?utf-8?Q?a=5fb=5Fc?=\n"
                 " second\n"
                 "Message-ID: <1@x.de>\n"
                 "Thread-Index: AbC\n"
                 "X-Mailer: Mailer 1\n"
                 "\n"
                 "Subject: body\n");
    // The From text keeps the blank after the colon and has no trailing blank. Subject, Message-ID
    // and X-Mailer gain a blank after each line, with the folded " second" joined. Thread-Index is
    // gathered into m_MessageId after the Message-ID.
    EXPECT_EQ(m.m_FromText, " Ann <a@x.de>");
    EXPECT_EQ(m.m_Subject, "=?utf-8?Q?a_b=5Fc?= second ");
    EXPECT_EQ(m.m_MessageId, "<1@x.de> AbC ");
    EXPECT_EQ(m.m_XMailer, "Mailer 1 ");
}

TEST_F(HeaderAnalysis, CollectsHeaderIPv4Addresses)
{
    cMessage m;
    std::string longLine = "X-Long: " + std::string(6000, 'a') + " 9.9.9.9";
    FeedLines(m, "Received: from [1.2.3.4] by 5.6.7.8\n"
                 "\tfor 1.2.3.4\n"
                 "Message-ID: <10.0.0.1@x>\n"
                 "Subject: 2.2.2.2\n"
                 "X-Mailer: 3.3.3.3\n"
                 "X-MimeOLE: 4.4.4.4\n"
                 "X-Antivir4ken: 5.5.5.5\n"
                 "x-mAILER: 7.7.7.7\n"
                 "\t8.8.8.8\n" +
                     longLine +
                     "\n"
                     "\n"
                     "body 6.6.6.6\n");
    // Addresses are listed in order of appearance, and duplicates are kept. They come from
    // Received and its continuation, from the Message-ID and from the 6000-byte X-Long line. None
    // come from Subject, X-Mailer in either case with its continuation, X-MimeOLE, X-Antivir4ken
    // or the body.
    EXPECT_EQ(m.m_HeaderAddresses, (std::vector<std::string>{"1.2.3.4", "5.6.7.8", "1.2.3.4", "10.0.0.1", "9.9.9.9"}));
}

TEST_F(HeaderAnalysis, ValuesAreCutToTheLimit)
{
    cMessage m;
    FeedLines(m, "Subject: " + std::string(6000, 'x') + "\n\n");
    // A 6000-byte subject keeps kMaxHeaderValue - 1 characters, followed by the blank that ends
    // every gathered line.
    EXPECT_EQ(m.m_Subject, std::string(cMessage::kMaxHeaderValue - 1, 'x') + " ");
}

TEST_F(HeaderAnalysis, BlankLineInHeaderEndsItBeforeALineWithoutColon)
{
    cMessage m;
    // A line of blanks followed by a line without a colon ends the header. "body line" and the Cc
    // after it are therefore body, and m_Recipients holds only the Subject and To markers.
    FeedLines(m, "Subject: a\n   \nTo: t@x.de\n  \nbody line\nCc: c@x.de\n");
    EXPECT_EQ(m.m_ToText, "t@x.de  "); // the line of blanks continues To
    EXPECT_EQ(m.m_Recipients, " \\  \\ t@x.de  ");
    EXPECT_FALSE(m.m_Analysis.m_bInHeader);
}

TEST_F(HeaderAnalysis, TargetHeaderIsObeyedOnlyInTrustedMail)
{
    const std::string mail = "X-ZELMOR-TARGETADDRESS: a@x.de, B@y.de\n\tc@z.de\nSubject: s\n\n";
    cMessage fetched;
    fetched.m_ForwardAllTo = "all@x.de";
    FeedLines(fetched, mail);
    // In mail not from a trusted source the target header is ignored: distribution stays on and
    // m_ForwardAllTo keeps its value.
    EXPECT_TRUE(fetched.m_bDistribute);
    EXPECT_EQ(fetched.m_ForwardAllTo, "all@x.de");

    cMessage own;
    own.m_bTrustedSource = true;
    FeedLines(own, mail);
    EXPECT_FALSE(own.m_bDistribute);
    EXPECT_EQ(own.m_ForwardAllTo, "a@x.de b@y.de ");

    cMessage later;
    later.m_bTrustedSource = true;
    // The name matches in any case, and a later target header replaces the earlier one's
    // addresses.
    FeedLines(later, "x-zelmor-targetaddress: a@x.de\nX-ZELMOR-TARGETADDRESS: z@x.de\n\n");
    EXPECT_EQ(later.m_ForwardAllTo, "z@x.de ");
}

TEST_F(HeaderAnalysis, MimeBoundariesAndStates)
{
    struct Case {
        const char* name;
        std::string mail;
        std::vector<std::string> boundaries;
    };
    // Boundaries are kept lower-cased. An unquoted value loses its first character, and one of
    // three characters or fewer is dropped. Only Content-Type declares a boundary, and nested
    // declarations add up in order.
    const Case cases[] = {
        {"quoted", "Content-Type: multipart/mixed; boundary=\"AbCd\"\n\n", {"abcd"}},
        {"unquoted loses its first character", "Content-Type: multipart/mixed; boundary=xAbCd\n\n", {"abcd"}},
        {"folded", "Content-Type: multipart/mixed;\n\tboundary=\"b-1234\"\n\n", {"b-1234"}},
        {"three characters are too short", "Content-Type: multipart/mixed; boundary=\"abc\"\n\n", {}},
        {"at the end of the line", "Content-Type: multipart/mixed; boundary=\n\n", {}},
        {"only a quote", "Content-Type: multipart/mixed; boundary=\"\n\n", {}},
        {"odd-case name, folded", "cONTENT-tYPE: MultiPart/Mixed;\n\tBoundary=\"AbCd\"\n\n", {"abcd"}},
        {"not in another header", "X-Note: boundary=\"abcdef\"\n\n", {}},
        {"nested",
         "Content-Type: multipart/mixed; boundary=\"outer1\"\n\npre\n--outer1\n"
         "Content-Type: multipart/alternative; boundary=\"inner1\"\n\n--inner1\nContent-Type: text/plain\n\nx\n",
         {"outer1", "inner1"}},
    };
    for (const Case& c : cases) {
        cMessage m;
        FeedLines(m, c.mail);
        EXPECT_EQ(m.m_Analysis.m_Parse.m_Boundaries.Texts(), c.boundaries) << c.name;
    }
}

TEST_F(HeaderAnalysis, MultipartStatesFollowTheLines)
{
    cMessage m;
    // After the header the analysis is in the preamble. A delimiter matched in any case opens a
    // part's header block, and its blank line closes it. A closing delimiter with trailing blanks
    // opens a block again.
    FeedLines(m, "Content-Type: Multipart/Mixed; boundary=\"sep-1\"\n\n");
    EXPECT_TRUE(m.m_Analysis.m_bMultipart);
    EXPECT_TRUE(m.m_Analysis.m_bInPreamble);
    EXPECT_FALSE(m.m_Analysis.m_bInHeaderBlock);
    FeedLines(m, "preamble\n");
    EXPECT_TRUE(m.m_Analysis.m_bInPreamble);
    FeedLines(m, "--SEP-1\n");
    EXPECT_FALSE(m.m_Analysis.m_bInPreamble);
    EXPECT_TRUE(m.m_Analysis.m_bInHeaderBlock);
    FeedLines(m, "Content-Type: text/plain\n\n");
    EXPECT_FALSE(m.m_Analysis.m_bInHeaderBlock);
    FeedLines(m, "text that names sep-1 inside\n");
    EXPECT_FALSE(m.m_Analysis.m_bInHeaderBlock); // only a delimiter line opens a block
    FeedLines(m, "--Sep-1--  \n");
    EXPECT_TRUE(m.m_Analysis.m_bInHeaderBlock);
}

TEST_F(HeaderAnalysis, OnlyDelimiterLinesOfADeclaredBoundaryOpenAPart)
{
    const struct {
        const char* name;
        std::string declaration; // the Content-Type parameter
        std::string line;
        bool opens;
    } cases[] = {
        {"quoted", "boundary=\"Sep-1\"", "--sep-1", true},
        {"closing", "boundary=\"Sep-1\"", "--SEP-1--", true},
        {"trailing blanks", "boundary=\"Sep-1\"", "--sep-1 \t", true},
        {"boundary ending in dashes", "boundary=\"sep-1--\"", "--sep-1--", true},
        {"unquoted", "boundary=sep-1", "--sep-1", true},
        {"unquoted, closing", "boundary=sep-1", "--sep-1--", true},
        {"named inside a line", "boundary=\"Sep-1\"", "see --sep-1", false},
        {"without the dashes", "boundary=\"Sep-1\"", "sep-1", false},
        {"a longer boundary", "boundary=\"Sep-1\"", "--sep-12", false},
        {"a shorter boundary", "boundary=\"Sep-1\"", "--sep-", false},
        {"indented", "boundary=\"Sep-1\"", " --sep-1", false},
    };
    // Each case declares the boundary, feeds a preamble line and then the line under test. A part
    // opens only for "--" plus the boundary at the line start, optionally followed by "--" and
    // then blanks or tabs.
    for (const auto& c : cases) {
        cMessage m;
        FeedLines(m, "Content-Type: multipart/mixed; " + c.declaration + "\n\npreamble\n" + c.line + "\n");
        EXPECT_EQ(m.m_Analysis.m_bInHeaderBlock, c.opens) << c.name;
        EXPECT_EQ(m.m_Analysis.m_bInPreamble, !c.opens) << c.name;
    }
}

TEST_F(HeaderAnalysis, BoundariesBeyondTheLimitAreNotKept)
{
    constexpr std::size_t kLimit = MimeBoundaries::kMaxBoundaries;
    // Pass n opens a part of boundary b-(n-1) and declares b-n inside it. With a limit of 2, the
    // mail declares b-0000, b-0001 and b-0002, and only the first two are kept. "%.4zu" pads the
    // number to four digits.
    std::string mail = "Content-Type: multipart/mixed; boundary=\"b-0000\"\n\n";
    for (std::size_t n = 1; n <= kLimit; ++n)
        mail += FormatString("--b-%.4zu\nContent-Type: multipart/mixed; boundary=\"b-%.4zu\"\n\n", n - 1, n);
    cMessage m;
    FeedLines(m, mail);
    ASSERT_EQ(m.m_Analysis.m_Parse.m_Boundaries.Texts().size(), kLimit);
    EXPECT_EQ(m.m_Analysis.m_Parse.m_Boundaries.Texts().back(), FormatString("b-%.4zu", kLimit - 1));
    // The boundary past the limit was never kept, so its delimiter opens nothing.
    FeedLines(m, FormatString("--b-%.4zu\n", kLimit));
    EXPECT_FALSE(m.m_Analysis.m_bInHeaderBlock);
    // After a blank line, the outermost boundary's delimiter still opens a block, so the limit
    // drops only the declarations past it.
    FeedLines(m, "\n--b-0000\n");
    EXPECT_TRUE(m.m_Analysis.m_bInHeaderBlock);
}

TEST_F(HeaderAnalysis, AttachmentNames)
{
    struct Case {
        const char* name;
        std::string mail;
        std::string names;
    };
    const std::string head = "Content-Type: multipart/mixed; boundary=\"part-b\"\n\n--part-b\n";
    // Names come from name= in Content-Type or filename= in Content-Disposition, in the main
    // header or a part header. Each is lower-cased, has its commas removed and gets a trailing
    // blank: "Re,port.PDF" gives "report.pdf", and an empty value gives one blank.
    const Case cases[] = {
        {"content-type name", head + "Content-Type: application/pdf; name=\"Re,port.PDF\"\n\n", "report.pdf "},
        {"disposition filename", head + "Content-Disposition: attachment;\n\tfilename=\"a b.txt\"\n\n", "a b.txt "},
        {"unquoted", head + "Content-Type: image/png; name=pic.png\n\n", "pic.png "},
        {"empty value", head + "Content-Type: image/png; name=\n\n", " "},
        {"other part field", head + "Content-Description: name=\"x.txt\"\n\n", ""},
        {"main header", "Content-Type: application/pdf; name=\"main.pdf\"\n\n", "main.pdf "},
        {"odd-case field", head + "content-DISPOSITION: attachment; FILENAME=\"A.TXT\"\n\n", "a.txt "},
        {"not in a body", "Subject: s\n\nContent-Type: x; name=\"b.txt\"\n", ""},
    };
    for (const Case& c : cases) {
        cMessage m;
        FeedLines(m, c.mail);
        EXPECT_EQ(m.m_AttachmentNames, c.names) << c.name;
    }
}

TEST_F(HeaderAnalysis, LineFlags)
{
    struct Case {
        std::string line;
        bool readReceipt, sensitivity, from, referencesContinuation;
    };
    const Case cases[] = {
        {"Disposition-Notification-To: a@x.de\n", true, false, false, false},
        {"Read-Receipt-To: a@x.de\n", true, false, false, false},
        {"Sensitivity: Private\n", false, true, false, false},
        {"From: a@x.de\n", false, false, true, false},
        {"References: <1@x>\n", false, false, false, false},
        {"References: <1@x>\n <2@x>\n", false, false, false, true},
        {"Subject: s\n", false, false, false, false},
        {"rEfErEnCeS: <1@x>\n", false, false, false, false},
        {"references: <1@x>\n\t<2@x>\n", false, false, false, true},
        {"sENSITIVITY: Private\n", false, true, false, false},
        {"disposition-notification-to: a@x.de\n", true, false, false, false},
    };
    // The flags describe the last line fed. A References header sets the continuation flag on its
    // folded line, not on its first.
    for (const Case& c : cases) {
        cMessage m;
        FeedLines(m, c.line);
        EXPECT_EQ(m.m_Analysis.m_Line.m_bLineIsReadReceipt, c.readReceipt) << c.line;
        EXPECT_EQ(m.m_Analysis.m_Line.m_bLineIsSensitivity, c.sensitivity) << c.line;
        EXPECT_EQ(m.m_Analysis.m_Line.m_bLineIsFrom, c.from) << c.line;
        EXPECT_EQ(m.m_Analysis.m_Line.m_bLineIsReferencesContinuation, c.referencesContinuation) << c.line;
    }
}

TEST_F(HeaderAnalysis, RecipientPatternsApplyToValuesButNotSenders)
{
    cMessage m;
    ChangeSettings(m, [](HeaderAnalysisSettings& s) {
        s.m_bEnableFilterRecipientStart = true;
        s.m_FilterRecipientStart = "pop3-";
        s.m_bEnableFilterRecipientEnd = true;
        s.m_FilterRecipientEnd = "\\.fwd(?=@)";
    });
    // The start pattern matches in any case ("pop3-" removes "POP3-"), and the lookahead keeps the
    // "@". The From text is untouched, and m_Recipients ends with From's marker.
    FeedLines(m, "To: POP3-Ann.fwd@X.de\nFrom: pop3-f@x.de\n\n");
    EXPECT_EQ(m.m_Recipients, " \\ Ann@X.de  \\ ");
    EXPECT_EQ(m.m_FromText, " pop3-f@x.de");
}

TEST(StripRecipientPatterns, RemovesEveryMatchWithoutRegardToCase)
{
    struct Case {
        std::string text;
        bool startOn;
        std::string start;
        bool endOn;
        std::string end;
        std::string result;
    };
    // The start pattern applies only with startOn and the end pattern only with endOn. Anchors
    // refer to the whole text, and "\.DE$" removes ".de" regardless of case.
    const Case cases[] = {
        {"Pre-A@x.de pre-b@x.de", false, "pre-", false, "", "Pre-A@x.de pre-b@x.de"},
        {"Pre-A@x.de pre-b@x.de", true, "pre-", false, "", "A@x.de b@x.de"},
        {"Pre-A@x.de", true, "^pre-", true, "\\.DE$", "A@x"},
        {"a+b@x.de", true, "\\+[^@]*", false, "", "a@x.de"},
        {"unchanged", true, "zzz", true, "yyy", "unchanged"},
        {"abc", true, "x*", false, "", "abc"}, // empty matches remove nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(StripRecipientPatterns(c.text, c.startOn, c.start, c.endOn, c.end), c.result) << c.start;
}

TEST(StripRecipientPatterns, ANewPatternTextIsCompiledAnew)
{
    // Two calls with different start patterns give different results, so a pattern compiled for
    // one text is not used for another.
    EXPECT_EQ(StripRecipientPatterns("ab", true, "a", false, ""), "b");
    EXPECT_EQ(StripRecipientPatterns("ab", true, "b", false, ""), "a");
    EXPECT_EQ(StripRecipientPatterns("ab", false, "(", true, "a"), "b"); // a switched-off pattern is never compiled
}

TEST_F(HeaderAnalysis, ABadPatternReachesTheFeeder)
{
    // An invalid pattern and a match that exceeds the match limit both throw ktException.
    EXPECT_THROW(StripRecipientPatterns("x", true, "(", false, ""), ktException);
    EXPECT_THROW(StripRecipientPatterns(std::string(40, 'a') + "!", true, "(a+)+$", false, ""),
                 ktException); // runaway backtracking hits the match limit
    cMessage m;
    ChangeSettings(m, [](HeaderAnalysisSettings& s) {
        s.m_bEnableFilterRecipientEnd = true;
        s.m_FilterRecipientEnd = "[";
    });
    // The same error in the end pattern leaves AddData as ktException.
    EXPECT_THROW(m.AddData("To: a@x.de\r\n"), ktException);
    ChangeSettings(m, [](HeaderAnalysisSettings& s) { s.m_FilterRecipientEnd = "x"; });
    m.AddData("To: a@x.de\r\n"); // the lock was released and the next call compiles again
    // With "x" as the end pattern, the To text loses its "x", so the end pattern applies to
    // m_ToText as well.
    EXPECT_EQ(m.m_ToText, "a@.de ");
}

// Odd header texts give what they gave before the analysis was reworked for
// speed: names in any case or with a blank before the colon, folded and
// blank-only lines, 8-bit bytes and NUL, long lines, a header without its
// blank line, and the header blocks of MIME parts.
TEST_F(HeaderAnalysis, OddHeadersGiveTheirEstablishedResults)
{
    struct Case {
        const char* name;
        std::string mail;
        std::string summary;
    };
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes inside the literal. The case expects them to pass into the
    // values and the kept bytes.
    const std::string nul = "To: a\0b@x.de, C@X.DE\nSubject: x\0y\n\n"s;
    // The disposition-notification line and its folded line are missing from kept[], yet they
    // still add a marker. Names with a blank before the colon start no field. The subject is cut
    // while kept[] holds all 6000 bytes, and that line's address is not collected. A header
    // without its blank line leaves in-header set. Part fields with a blank before the colon, or
    // other names, give no attachment name.
    const Case cases[] = {
        {"folded, names in odd case",
         "tO: Ann <Ann@Corp.Example>,\n\tB@Y.DE\nfROM: \"Q\" <Q@X.DE>\ndisposition-notification-TO: r@x.de,\n "
         "r2@x.de\nsubJECT: s\n\nbody\n",
         "rcpt[ \\ Ann <Ann@Corp.Example>, B@Y.DE  \\  \\  \\ ] sender[q@x.de] from[ \"Q\" <Q@X.DE>] to[Ann "
         "<Ann@Corp.Example>, B@Y.DE ] subject[s ] names[] bounds[] ips[] kept[tO: Ann "
         "<Ann@Corp.Example>,\r\n\tB@Y.DE\r\nfROM: \"Q\" <Q@X.DE>\r\nsubJECT: s\r\n\r\nbody\r\n]"},
        {"blank before the colon", "Subject : not a header\nFrom : x@y.de\nTo: a@x.de\nTo : b@x.de\n\n",
         "rcpt[ \\ a@x.de To : b@x.de ] sender[] from[] to[a@x.de To : b@x.de ] subject[] names[] bounds[] ips[] "
         "kept[Subject : not a header\r\nFrom : x@y.de\r\nTo: a@x.de\r\nTo : b@x.de\r\n\r\n]"},
        {"long line", "Subject: " + std::string(6000, 'v') + " 10.1.2.3\nTo: t@x.de\n\n",
         "rcpt[ \\  \\ t@x.de ] sender[] from[] to[t@x.de ] subject[" +
             std::string(cMessage::kMaxHeaderValue - 1, 'v') +
             " ] names[] bounds[] ips[] kept[Subject: " + std::string(6000, 'v') + " 10.1.2.3\r\nTo: t@x.de\r\n\r\n]"},
        {"8-bit bytes", "Fr\xe4m: a@x.de\nFrom: \xe4\xf6@x.de <b@x.de>\n\xc4To: c@x.de\n\n",
         "rcpt[ \\  \\ ] sender[c@x.de] from[ \xe4\xf6@x.de <b@x.de> \xc4To: c@x.de] to[] subject[] names[] bounds[] "
         "ips[] kept[Fr\xe4m: a@x.de\r\nFrom: \xe4\xf6@x.de <b@x.de>\r\n\xc4To: c@x.de\r\n\r\n]"},
        {"NUL", nul,
         "rcpt[ \\ a\0b@x.de, C@X.DE  \\ ] sender[] from[] to[a\0b@x.de, C@X.DE ] subject[x\0y ] names[] bounds[] ips[] kept[To: a\0b@x.de, C@X.DE\r\nSubject: x\0y\r\n\r\n]"s},
        {"blank-only lines", "To: a@x.de\n \n\t\nCc: c@x.de\nno colon\nTo: d@x.de\n",
         "rcpt[ \\ a@x.de    \\ c@x.de no colon  \\ d@x.de ] sender[] from[] to[a@x.de   d@x.de ] subject[] names[] "
         "bounds[] ips[] in-header kept[To: a@x.de\r\n \r\n\t\r\nCc: c@x.de\r\nno colon\r\nTo: d@x.de\r\n]"},
        {"no blank line at the end", "From: a@x.de\nReceived: from x by y for <For@X.De>; 1 Jan\n\tTue\nTo: t@x.de\n",
         "rcpt[ \\  \\   for@x.de          \\ t@x.de ] sender[a@x.de] from[ a@x.de] to[t@x.de ] subject[] names[] "
         "bounds[] ips[] in-header kept[From: a@x.de\r\nReceived: from x by y for <For@X.De>; 1 Jan\r\n\tTue\r\nTo: "
         "t@x.de\r\n]"},
        {"MIME part headers",
         "Content-Type: Multipart/Mixed;\n\tBOUNDARY=\"XyZ1\"\n\npre\n--XyZ1\ncontent-type: text/plain; "
         "Name=\"A.TXT\"\n\n"
         "--XyZ1\nContent-Disposition : attachment; filename=b.pdf\nCONTENT-DISPOSITION: attachment;\n"
         " filename=\"C.PDF\"\nX-Other: x\n name=\"no.txt\"\n\n--XYZ1--\n",
         "rcpt[ \\ ] sender[] from[] to[] subject[] names[a.txt c.pdf ] bounds[xyz1 ] ips[] multipart "
         "kept[Content-Type: Multipart/Mixed;\r\n\tBOUNDARY=\"XyZ1\"\r\n\r\npre\r\n--XyZ1\r\ncontent-type: text/plain; "
         "Name=\"A.TXT\"\r\n\r\n--XyZ1\r\nContent-Disposition : attachment; filename=b.pdf\r\nCONTENT-DISPOSITION: "
         "attachment;\r\n filename=\"C.PDF\"\r\nX-Other: x\r\n name=\"no.txt\"\r\n\r\n--XYZ1--\r\n]"},
    };
    for (const Case& c : cases) {
        cMessage m;
        // The same switches apply to every case: Delivered-To checking and removal of read-receipt
        // requests are on.
        ChangeSettings(m, [](HeaderAnalysisSettings& s) {
            s.m_bCheckDeliveredTo = true;
            s.m_bRemoveReadReceiptRequests = true;
        });
        FeedLines(m, c.mail);
        EXPECT_EQ(AnalysisSummary(m), c.summary) << c.name;
    }
}
