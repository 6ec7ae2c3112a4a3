/*
 * Tests the virus check that each cycle runs over the mail queue: CheckVirus scans the queued
 * messages with the integrated engine, marks each checked and whether infected, wraps infected
 * mail into a warning whose delivery follows AV_Deliver_or_Divert, and holds mail it could not
 * scan. The fixture places a message queue in a temporary program folder and bundles settings, a
 * recording log, an engine, an event callback and a clock fixed at zero into an AntivirusContext.
 * Signatures come only from InstallSignatures, so each test starts without a working engine. Queue
 * writes and appends a message; Check empties the held set and runs one cycle; ReadyVirusEngine
 * and ScanSoon let scans start before that cycle takes their results.
 */
#include "ZelmorSrv/antivirus/VirusCheck.h"

#include "common/ktBase64.h"
#include "common/ktRegistryHelpers.h"
#include "common/ktUtil.h"
#include "message/cMessage.h"
#include "tests/ZelmorSrv/antivirus/AntivirusTestSupport.h"
#include "tests/message/MessageTestFixture.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <utility>

namespace {

constexpr const char* kOperator = "virus@firma.example";

std::string Base64(std::string_view bytes)
{
    std::string text;
    CBase64Coding().Encode(bytes, text);
    return text;
}

// A zip archive of one member, deflated, so that its text shows only to an
// engine that unpacks it.
std::string ZipOf(const std::string& name, const std::string& content)
{
    // compressBound gives the worst-case deflated size, so one deflate call with Z_FINISH fits the
    // whole content into this buffer.
    std::string packed(compressBound(content.size()), '\0');
    z_stream z{};
    // A negative window size makes zlib write raw deflate data with no zlib header or trailer,
    // which is the form a zip member stores.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    // Shrinks the buffer from the worst-case bound to the bytes deflate actually wrote.
    packed.resize(z.total_out);
    deflateEnd(&z);
    // A zip member carries the CRC-32 of its uncompressed content, so it is computed over content,
    // not over packed.
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));

    // Writes the lowest `bytes` bytes of a value, least significant first, as zip headers expect;
    // le(0x0102, 2) gives the bytes 0x02 then 0x01.
    const auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    };
    // CRC, compressed size and uncompressed size, the same twelve bytes in the local header and in
    // the central directory entry.
    const auto sizes = le(crc, 4) + le(packed.size(), 4) + le(content.size(), 4);
    // The local file header is followed at once by the name and the deflated data; the method
    // field 8 marks deflate.
    const std::string local = "PK\x03\x04" + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + sizes + le(name.size(), 2) +
                              le(0, 2) + name + packed;
    // The central directory entry for the only member; its local header offset, the last four-byte
    // field, is 0 because the archive begins with that header.
    const std::string central = "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + sizes +
                                le(name.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                                name;
    // The end record counts one entry, gives the central directory's size, and gives its offset as
    // local.size(), since it starts right after the single local entry.
    return local + central + "PK\x05\x06" + le(0, 2) + le(0, 2) + le(1, 2) + le(1, 2) + le(central.size(), 4) +
           le(local.size(), 4) + le(0, 2);
}

// A two-part mail: a plain-text note, then the attachment base64-encoded, with its name in both
// Content-Type and Content-Disposition and the boundary "part".
std::string MultipartMail(const std::string& attachmentName, const std::string& attachment)
{
    return "From: sender@outside.example\r\n"
           "To: chef@firma.example\r\n"
           "Subject: invoice\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"part\"\r\n"
           "\r\n"
           "--part\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "Please see the attachment.\r\n"
           "--part\r\n"
           "Content-Type: application/octet-stream; name=\"" +
           attachmentName +
           "\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"" +
           attachmentName + "\"\r\n\r\n" + Base64(attachment) +
           "\r\n"
           "--part--\r\n";
}

const std::string kCleanMail = "From: friend@outside.example\r\nTo: chef@firma.example\r\nSubject: hello\r\n\r\n"
                               "nothing bad\r\n";
// The test virus text stands in the plain body, so the engine finds it without decoding any part.
const std::string kInfectedMail = "From: sender@outside.example\r\nTo: chef@firma.example\r\nSubject: bad\r\n\r\n" +
                                  std::string(kTestVirusText) + "\r\n";

class VirusCheckTest : public MessageTest {
protected:
    void SetUp() override
    {
        MessageTest::SetUp();
        setenv("ZELMOR_MACHINE_DIR", machine.Path().c_str(), 1);
        // The trailing slash lets paths be built by appending, e.g. ProgramFolder + "AV".
        settings.ProgramFolder = m_Dir.Path().string() + "/";
        settings.Enable_Antivirus = kAntivirusIntegrated;
        settings.Virus_Operator = kOperator;
        // The AV folder exists but stays empty until InstallSignatures, so the engine opens
        // without signatures.
        std::filesystem::create_directories(m_Dir.Path() / "AV");
    }
    void TearDown() override
    {
        unsetenv("ZELMOR_MACHINE_DIR");
        MessageTest::TearDown();
    }

    void InstallSignatures()
    {
        WriteTestSignatures(settings.ProgramFolder + "AV");
        // Saves a listing of the folder under kAvServerList; without a list that names a database
        // the check treats the signatures as missing.
        ASSERT_TRUE(ListAvFolder(settings.ProgramFolder).Save(settings.ProgramFolder + kAvServerList));
    }

    // Queues a message of `text`; returns its file name.
    std::string Queue(const std::string& text)
    {
        cMessage m;
        Feed(m, text);
        queue.push_back(m);
        // The queue entry's file name, which tests pass to File to read or change the message on
        // disk.
        return m.GetFileName();
    }

    // One cycle's check: nothing is held at its start.
    void Check()
    {
        // Emptying the held set first makes Holds report only what this one cycle held.
        held.Clear();
        antivirus::CheckVirus(av, queue, held);
    }

    std::vector<std::string> LinesWith(const std::string& part) const
    {
        std::vector<std::string> found;
        for (const std::string& line : log.lines)
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }

    TempDir machine;
    Zelmor_Configuration settings;
    RecordingLog log;
    VirusEngine engine;
    std::vector<std::string> events;
    // Event texts are collected so tests can count them and compare them with the postmaster
    // notices; the clock always reads zero.
    AntivirusContext av{settings, log, engine, [this](const std::string& text) { events.push_back(text); },
                        [] { return std::time_t(0); }};
    cMessageQueue queue;
    HeldMail held;
};

// The notification's head as it must stand, with the host and date lines
// that the test cannot fix given as they were produced.
std::string ExpectedHead(const std::string& boundary, const std::string& dateLine, const cMessage& infected,
                         const std::string& virusName)
{
    // The date line is passed in without its CRLF, as cut out of the produced text, so the CRLF is
    // added here; the host name comes from the same call the check makes.
    return "To: virus@firma.example\r\n"
           "From: Zelmor Virus Detection on " +
           GetLocalHostName() + " <virus@firma.example>\r\n" + dateLine +
           "\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: Multipart/Mixed;\r\n"
           "  boundary=\"" +
           boundary +
           "\"\r\n"
           "Subject: Attention - Virus detected!\r\n"
           "\r\n"
           "This is a multi-part message in MIME format.\r\n"
           "\r\n"
           "--" +
           boundary +
           "\r\n"
           "Content-Type: text/plain;\r\n"
           "Content-Transfer-Encoding: 7bit\r\n"
           "\r\n"
           "A virus was detected in the attached email! Please only open this email and any file attachements if "
           "you know what you are doing. If you are unsure, please ask your system administrator.\r\n"
           "\r\n"
           "Infected email came from...:" +
           infected.m_Sender + "\r\nwas sent to................:" + infected.m_ToText +
           "\r\nwith Subject...............:" + infected.m_Subject +
           "\r\n"
           "found virus type...........:" +
           virusName +
           "\r\n"
           "\r\n"
           "The following output was generated by the virus scanning software checking the attachment:\r\n"
           "\r\n" +
           virusName +
           "\r\n"
           "\r\n"
           "--" +
           boundary +
           "\r\n"
           "Content-Type: message/rfc822;\r\n"
           "\tname=\"virusmail.eml\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n"
           "Content-Disposition: attachment;\r\n"
           "\tfilename=\"virusmail.eml\"\r\n"
           "\r\n";
}

TEST_F(VirusCheckTest, EachActionWrapsTheInfectedMailAndLeavesTheCleanOne)
{
    InstallSignatures();
    struct Case {
        // action is the AV_Deliver_or_Divert value; target is the expected m_ForwardAllTo;
        // recipients, when not empty, the expected m_Recipients; deleted the expected m_bDelete.
        int action;
        bool distribute;
        std::string target;
        std::string recipients;
        bool deleted;
    };
    const std::vector<Case> cases = {
        // Diverted: the header analysis of the rewritten file gives the recipients.
        {0, false, kOperator, "", false},
        {1, true, "", "chef@firma.example", false},
        {2, true, std::string(" ") + kOperator, std::string("chef@firma.example ") + kOperator, false},
        {3, true, "", "chef@firma.example", true},
        {7, true, "", "chef@firma.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        queue.clear();
        log.lines.clear();
        settings.AV_Deliver_or_Divert = c.action;
        const std::string cleanFile = Queue(kCleanMail);
        const std::string infectedFile = Queue(kInfectedMail);
        {
            // Recipients are stored on the infected entry so the cases that keep or extend them
            // have a known value to compare with.
            auto infected = queue.Load(1);
            infected->m_Recipients = "chef@firma.example";
            queue.Store(1, *infected);
        }
        // Loaded before the check, so the expected text uses the sender, recipients and subject as
        // they stood when the mail arrived.
        const auto received = queue.Load(1); // as the header analysis saw the received mail
        Check();

        const auto clean = queue.Load(0);
        EXPECT_TRUE(clean->m_bVirusChecked);
        EXPECT_FALSE(clean->m_bVirusFound);
        EXPECT_EQ(ReadTextFile(File(cleanFile)), kCleanMail);

        const auto infected = queue.Load(1);
        EXPECT_TRUE(infected->m_bVirusChecked);
        EXPECT_TRUE(infected->m_bVirusFound);
        EXPECT_TRUE(infected->m_VirusName.starts_with(kTestVirusName)) << infected->m_VirusName;
        EXPECT_EQ(infected->m_bDistribute, c.distribute);
        EXPECT_EQ(infected->m_ForwardAllTo, c.target);
        if (!c.recipients.empty()) {
            EXPECT_EQ(infected->m_Recipients, c.recipients);
        }
        EXPECT_EQ(infected->m_bDelete, c.deleted);

        std::string text = ReadTextFile(File(infectedFile));
        // 10 is the length of the text boundary=" that precedes the value, so boundaryAt points at
        // its first character.
        const std::size_t boundaryAt = text.find("boundary=\"") + 10;
        const std::string boundary = text.substr(boundaryAt, text.find('"', boundaryAt) - boundaryAt);
        EXPECT_TRUE(boundary.starts_with("------=_NextPart_")) << boundary;
        const std::size_t dateAt = text.find("Date: ");
        // The date line is cut out without its CRLF because its time cannot be fixed in advance.
        const std::string dateLine = text.substr(dateAt, text.find("\r\n", dateAt) - dateAt);
        std::string head = ExpectedHead(boundary, dateLine, *received, infected->m_VirusName);
        // "\r\n\r\n" + 2 is the start of the blank line that ends the notification's header, so
        // the target-address header lands after its last line.
        if (c.action == 0) // the header added at the end of the notification's header
            head.insert(head.find("\r\n\r\n") + 2, std::string("X-ZELMOR-TARGETADDRESS: ") + kOperator + "\r\n");
        const std::string wrapped = head + kInfectedMail + "\r\n--" + boundary + "--";
        // For action 0 only a prefix is compared, since the rewrite adds text after the closing
        // boundary.
        if (c.action == 0) // the header rewrite ends the last line
            EXPECT_TRUE(text.starts_with(wrapped)) << text;
        else
            EXPECT_EQ(text, wrapped);

        EXPECT_EQ(log.lines.front(), "Virus checking starts...");
        // Both the clean and the infected mail are logged as scanned, and the virus is reported
        // once, naming the mail's subject and sender.
        EXPECT_EQ(LinesWith("scanning  email ").size(), 2u);
        EXPECT_EQ(LinesWith("Virus found: " + infected->m_VirusName + " in email \"" + received->m_Subject +
                            "\" from " + received->m_Sender + " ")
                      .size(),
                  1u);
        EXPECT_TRUE(LinesWith("No virus found.").empty());
    }
}

TEST_F(VirusCheckTest, InfectedAttachmentsInsideMultipartMailAndInsideAZipAreFound)
{
    InstallSignatures();
    // The virus text sits inside other text, so it must be found as a substring of the attachment.
    const std::string payload = std::string("harmless text with ") + kTestVirusText + " inside\r\n";
    Queue(MultipartMail("readme.txt", payload));
    // The zip is deflated, so this mail is found infected only if the engine unpacks the archive;
    // the third mail is the same archive with harmless content.
    Queue(MultipartMail("archive.zip", ZipOf("readme.txt", payload)));
    Queue(MultipartMail("archive.zip", ZipOf("readme.txt", "nothing here\r\n")));
    Check();
    EXPECT_TRUE(queue.Load(0)->m_bVirusFound);
    EXPECT_TRUE(queue.Load(1)->m_bVirusFound);
    EXPECT_FALSE(queue.Load(2)->m_bVirusFound);
    // The clean archive is still marked checked, so a clean result is told apart from one that was
    // never scanned.
    EXPECT_TRUE(queue.Load(2)->m_bVirusChecked);
    EXPECT_EQ(LinesWith("Virus found: ").size(), 2u);
}

TEST_F(VirusCheckTest, ManyMailsScannedAtOnceKeepTheirOwnResultsAndTheLogOrder)
{
    InstallSignatures();
    constexpr int kMails = 9;
    // i % 3 == 1 makes mails 1, 4 and 7 infected, which the log numbers 2, 5 and 8 because it
    // counts from 1.
    const auto infected = [](int i) { return i % 3 == 1; };
    for (int i = 0; i < kMails; ++i)
        Queue(infected(i) ? kInfectedMail : kCleanMail);
    Check();
    std::vector<std::string> expected;
    for (int i = 0; i < kMails; ++i) {
        EXPECT_EQ(queue.Load(static_cast<std::size_t>(i))->m_bVirusFound, infected(i)) << i;
        expected.push_back("scanning  email " + std::to_string(i + 1) + "...");
        if (infected(i))
            expected.emplace_back("Virus found: ");
    }
    std::vector<std::string> seen;
    // Every virus line is reduced to its prefix, so only the order of lines is compared, not the
    // virus names they carry.
    for (const std::string& line : log.lines)
        if (line.starts_with("scanning  email "))
            seen.push_back(line);
        else if (line.starts_with("Virus found: "))
            seen.emplace_back("Virus found: ");
    EXPECT_EQ(seen, expected);
}

// The retrieval readies the engine before it fetches and begins each mail's
// scan as the mail is kept; the check then takes those results.
TEST_F(VirusCheckTest, MailsScannedAsTheyAreKeptKeepTheirOwnResultsAndReadyingTheEngineSaysNothing)
{
    std::string version;
    // No signatures: readying fails without a word (the check reports it) and
    // leaves no engine, so it is not tried again before the check.
    ASSERT_TRUE(engine.LoadVirusEngine(settings.ProgramFolder, version));
    // Loading succeeded without signatures, yet readying fails silently: nothing stays loaded, and
    // neither a log line nor an event appears.
    antivirus::ReadyVirusEngine(av);
    EXPECT_FALSE(engine.Loaded());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(events.empty());

    InstallSignatures();
    ASSERT_TRUE(engine.LoadVirusEngine(settings.ProgramFolder, version));
    antivirus::ReadyVirusEngine(av);
    EXPECT_TRUE(engine.Started());
    EXPECT_TRUE(log.lines.empty());

    constexpr int kMails = 9;
    const auto infected = [](int i) { return i % 3 == 1; };
    for (int i = 0; i < kMails; ++i)
        antivirus::ScanSoon(av, File(Queue(infected(i) ? kInfectedMail : kCleanMail)));
    Check();
    for (int i = 0; i < kMails; ++i)
        EXPECT_EQ(queue.Load(static_cast<std::size_t>(i))->m_bVirusFound, infected(i)) << i;
    EXPECT_EQ(LinesWith("Virus found: ").size(), 3U);
    // Scans begun early raise no events when the engine works.
    EXPECT_TRUE(events.empty());
}

TEST_F(VirusCheckTest, WithoutAWorkingEngineNothingIsMarkedAndTheWarningComesOncePerChange)
{
    // An empty "AV" folder: the engine opens but has no signatures.
    const std::string file = Queue(kInfectedMail);
    // Two cycles without signatures: the warning and the event come once, while each cycle logs
    // the unscanned mail, giving two such lines.
    Check();
    Check();
    EXPECT_FALSE(queue.Load(0)->m_bVirusChecked);
    EXPECT_EQ(ReadTextFile(File(file)), kInfectedMail);
    ASSERT_EQ(LinesWith("WARNING: The virus check uses the integrated antivirus engine").size(), 1u);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(LinesWith("No virus found.").empty());
    EXPECT_EQ(LinesWith("1 mails could not be scanned").size(), 2u);

    // Signatures arrive: the next cycle says so and scans the mail it left.
    InstallSignatures();
    log.lines.clear();
    Check();
    EXPECT_EQ(LinesWith("The antivirus engine works again: libclamav ").size(), 1u);
    EXPECT_TRUE(queue.Load(0)->m_bVirusFound);
    EXPECT_EQ(GetRegString(kConfigurationKey, "Antivirus", "AV_Current_Version", ""), settings.AV_Current_Version);

    // Lost again: warned again (held, goes on, held).
    std::filesystem::remove(settings.ProgramFolder + "AV/test.ndb");
    engine.StopVirusEngine();
    Queue(kCleanMail);
    Check();
    EXPECT_EQ(LinesWith("WARNING: The virus check uses the integrated antivirus engine").size(), 1u);
    // Three events: lost at first, working again, lost again.
    EXPECT_EQ(events.size(), 3u);
}

// Mail that was not scanned is held, cycle after cycle, and the warning and
// the postmaster's notification come once per change of state: held, goes
// on scanned, held, goes on unscanned when the check is switched off, held
// again when it is switched on.
TEST_F(VirusCheckTest, UnscannedMailIsHeldAndEachChangeIsNotifiedOnce)
{
    std::vector<std::pair<bool, std::string>> notices;
    // Each notice records whether mail is now held (true) or goes on (false), with its text.
    av.notifyPostmaster = [&notices](bool holding, const std::string& text) { notices.emplace_back(holding, text); };
    std::string newest;
    struct Step {
        std::string what;
        std::function<void()> change;
        bool newestHeld;
        std::vector<bool> notified; // every notice so far: held or goes on
    };
    // Each step changes one thing and runs one cycle; notified lists every notice so far, so a
    // step that changes nothing must add none.
    const std::vector<Step> steps = {
        {"no signatures", [&] { newest = Queue(kInfectedMail); }, true, {true}},
        {"still none", [] {}, true, {true}},
        {"signatures arrive", [&] { InstallSignatures(); }, false, {true, false}},
        {"a new mail", [&] { newest = Queue(kCleanMail); }, false, {true, false}},
        {"signatures lost",
         [&] {
             std::filesystem::remove(settings.ProgramFolder + "AV/test.ndb");
             engine.StopVirusEngine();
             newest = Queue(kCleanMail);
         },
         true,
         {true, false, true}},
        {"check switched off", [&] { settings.Enable_Antivirus = 0; }, false, {true, false, true, false}},
        {"still off", [] {}, false, {true, false, true, false}},
        {"on again, no signatures",
         [&] { settings.Enable_Antivirus = kAntivirusIntegrated; },
         true,
         {true, false, true, false, true}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        Check();
        // newest is the latest queued file; it is held whenever the engine cannot scan while the
        // check is on.
        EXPECT_EQ(held.Holds(newest), step.newestHeld);
        if (step.newestHeld) {
            // A held mail keeps its unchecked mark, so a later cycle scans it.
            EXPECT_FALSE(queue.Load(queue.size() - 1)->m_bVirusChecked);
        }
        std::vector<bool> notified;
        for (const auto& notice : notices)
            notified.push_back(notice.first);
        EXPECT_EQ(notified, step.notified);
        std::vector<std::string> texts;
        for (const auto& notice : notices)
            texts.push_back(notice.second);
        // Each notice's text is also raised as an event, in the same order.
        EXPECT_EQ(events, texts);
    }
    // Five changes of state, five notices: held, scanned again, held, delivered unscanned, held.
    ASSERT_EQ(notices.size(), 5U);
    EXPECT_THAT(notices[0].second, ::testing::HasSubstr("is held in the queue, undelivered, until it can be scanned. "
                                                        "Reason: the list chkavlist2.xml names no signature database"));
    EXPECT_THAT(notices[1].second, ::testing::HasSubstr("Mail is scanned for viruses again"));
    EXPECT_THAT(notices[3].second, ::testing::HasSubstr("delivered without a virus scan"));
    // The infected mail went on wrapped once its scan came.
    EXPECT_TRUE(queue.Load(0)->m_bVirusFound);
}

// A wrap that fails (here its old file's name is taken) holds the infected
// mail with its file and queue entry as they were: no action, no mark; the
// next check wraps it and applies the action.
TEST_F(VirusCheckTest, AFailedWrapHoldsTheMailAsItWasAndAppliesNoAction)
{
    InstallSignatures();
    for (const int action : {0, 1, 2, 3}) {
        SCOPED_TRACE(action);
        settings.AV_Deliver_or_Divert = action;
        queue.clear();
        log.lines.clear();
        const std::string name = Queue(kInfectedMail);
        const std::unique_ptr<cMessage> before = queue.Load(0);
        // A directory at the name with ".old" added blocks the wrap, so the infected mail cannot
        // be rewritten.
        std::filesystem::create_directory(File(name) + ".old");

        Check();
        // The failed wrap holds the mail and leaves its file, mark, delete flag, target and
        // recipients exactly as before, so no action is half applied.
        EXPECT_TRUE(held.Holds(name));
        EXPECT_EQ(ReadTextFile(File(name)), kInfectedMail);
        const std::unique_ptr<cMessage> after = queue.Load(0);
        EXPECT_FALSE(after->m_bVirusChecked);
        EXPECT_FALSE(after->m_bDelete);
        EXPECT_EQ(after->m_ForwardAllTo, before->m_ForwardAllTo);
        EXPECT_EQ(after->m_Recipients, before->m_Recipients);
        EXPECT_EQ(LinesWith("The virus check failed for mail " + name).size(), 1U);
        EXPECT_EQ(LinesWith("could not be wrapped into its virus warning").size(), 1U);
        EXPECT_TRUE(LinesWith("No virus found.").empty());

        // With the block removed, the next cycle wraps the mail, marks it checked and releases it;
        // the wrapped file names the attached mail kVirusMailName.
        std::filesystem::remove(File(name) + ".old");
        Check();
        EXPECT_FALSE(held.Holds(name));
        EXPECT_TRUE(queue.Load(0)->m_bVirusChecked);
        EXPECT_NE(ReadTextFile(File(name)).find(antivirus::kVirusMailName), std::string::npos);
    }
}

TEST_F(VirusCheckTest, ScannedMailIsNotScannedAgainAndAWrappedMailIsWrappedOnce)
{
    InstallSignatures();
    const std::string file = Queue(kInfectedMail);
    Check();
    const std::string wrapped = ReadTextFile(File(file));
    log.lines.clear();
    // The second cycle leaves the wrapped file byte for byte as it was and logs no virus, so the
    // warning is not wrapped a second time.
    Check();
    EXPECT_EQ(ReadTextFile(File(file)), wrapped);
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"Virus checking starts...", "scanning  email 1...", "No virus found."}));
}

TEST_F(VirusCheckTest, AnEmptyQueueOrAnotherModeDoesNothing)
{
    InstallSignatures();
    // With an empty queue the check logs nothing and does not even load the engine.
    Check();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(engine.Loaded());

    // In external mode the integrated check does nothing: no log lines, and the infected mail
    // stays unchecked.
    settings.Enable_Antivirus = kAntivirusExternal;
    Queue(kInfectedMail);
    Check();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(queue.Load(0)->m_bVirusChecked);
}

} // namespace
