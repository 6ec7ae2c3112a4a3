// The archive over a queue of real message files, with the time of archiving
// given by the test.

#include "ZelmorSrv/archive/MailArchive.h"
#include "config/Zelmor_Configuration.h"
#include "message/HeldMail.h"
#include "message/cMessageQueue.h"
#include "tests/message/MessageTestFixture.h"
#include "tests/support/ListLog.h"

#include <filesystem>

namespace {

class MailArchiveTest : public MessageTest {
protected:
    void SetUp() override
    {
        MessageTest::SetUp();
        root = m_Dir.Path().string() + "/Archive";
        std::filesystem::create_directory(root);
        settings.ArchiveFolder = root;
        settings.ArchiveMode = 1;
        settings.ArchiveDontArchiveSpam = true;
    }

    // Queues a mail fetched from the account `account`; returns its copy's file name.
    std::string Queue(const std::string& account, bool spam = false)
    {
        cMessage message;
        message.m_AccountName = account;
        message.m_bSpam = spam;
        message.AddData("Subject: from " + account + "\r\n\r\nHello\r\n");
        message.Flush();
        queue.push_back(message);
        std::string name = message.GetFileName();
        return name.replace(name.find(".msg"), 4, ".eml");
    }

    void Run()
    {
        MailArchive({settings, sink,
                     EventLogWarnings(settings, [this](const std::string& w) { warnings.push_back(w); }),
                     [this] { return m_Now; }, queue, held})
            .Run();
    }

    bool Archived(std::size_t index) const { return queue.Load(index)->m_bArchived; }

    std::string root;
    Zelmor_Configuration settings;
    cMessageQueue queue;
    HeldMail held;
    std::vector<std::string> log;
    ListLog sink{log};
    std::vector<std::string> warnings;
};

TEST_F(MailArchiveTest, FolderModes)
{
    struct Case {
        int mode;
        const char* account;
        const char* folder; // below the archive folder; nullptr: nothing archived
    };
    const Case cases[] = {
        {1, "Sales", ""},      {2, "Sales", "20240305"}, {3, "Sales", "202403"}, {4, "Sales/EU", "Sales-EU"},
        {4, "..", "--"}, // never the folder above
        {0, "Sales", nullptr}, {5, "Sales", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        settings.ArchiveMode = c.mode;
        queue.clear();
        log.clear();
        const std::string copy = Queue(c.account);
        Run();
        const std::string path = root + "/" + (c.folder ? c.folder : "") + "/" + copy;
        EXPECT_EQ(std::filesystem::exists(path), c.folder != nullptr) << path;
        EXPECT_EQ(Archived(0), c.folder != nullptr);
        EXPECT_EQ(log.size(), c.folder != nullptr ? 1u : 0u);
    }
}

// A new day makes its folder and archives only what was not archived before;
// a doubled slash and a missing closing one in the setting change nothing.
TEST_F(MailArchiveTest, PerDayAcrossMidnight)
{
    settings.ArchiveMode = 2;
    settings.ArchiveFolder = m_Dir.Path().string() + "//Archive";
    const std::string first = Queue("Sales");
    Run();
    m_Now = LocalTime(2024, 3, 6, 0);
    const std::string second = Queue("Sales");
    Run();
    EXPECT_TRUE(std::filesystem::exists(root + "/20240305/" + first));
    EXPECT_FALSE(std::filesystem::exists(root + "/20240306/" + first));
    EXPECT_TRUE(std::filesystem::exists(root + "/20240306/" + second));
}

TEST_F(MailArchiveTest, SpamIsLeftOutWhenSet)
{
    const std::string copy = Queue("Sales", true);
    Run();
    EXPECT_FALSE(std::filesystem::exists(root + "/" + copy));
    EXPECT_FALSE(Archived(0));
    settings.ArchiveDontArchiveSpam = false;
    Run();
    EXPECT_TRUE(std::filesystem::exists(root + "/" + copy));
}

// A copy that fails is logged with its reason; the mail stays unmarked and
// the next cycle archives it.
TEST_F(MailArchiveTest, FailedCopyIsLoggedAndTriedAgain)
{
    settings.ArchiveMode = 2;
    settings.ArchiveFolder = root + "/missing";
    const std::string copy = Queue("Sales");
    Run();
    EXPECT_FALSE(Archived(0));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("could not be copied into the archive folder " + root + "/missing/20240305"),
              std::string::npos)
        << log[1];
    EXPECT_NE(log[1].find("No such file or directory"), std::string::npos) << log[1];

    std::filesystem::create_directory(root + "/missing");
    Run();
    EXPECT_TRUE(Archived(0));
    EXPECT_TRUE(std::filesystem::exists(root + "/missing/20240305/" + copy));
}

// A copy that fails never promises a later one: the mail goes on to delivery
// in this cycle, so the line and the warning event say that it has no
// archive copy, naming the mail, its subject, the target and why; the event
// only when the settings want event-log warnings.
TEST_F(MailArchiveTest, AFailedCopyIsReportedAsMissingNotAsLater)
{
    settings.ArchiveFolder = root + "/missing/below";
    const std::string copy = Queue("Sales");
    const std::string name = copy.substr(0, copy.size() - 4) + ".msg";
    const std::string expected =
        "WARNING: Mail " + name + " (subject \"from Sales \") could not be copied into the " + "archive folder " +
        root + "/missing/below/: No such file or directory - it goes on to " + "delivery without an archive copy.";
    for (const bool eventlog : {false, true}) {
        SCOPED_TRACE(eventlog);
        settings.Enable_Eventlog = eventlog;
        log.clear();
        warnings.clear();
        Run();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], expected);
        EXPECT_EQ(warnings, eventlog ? std::vector<std::string>{expected} : std::vector<std::string>{});
        EXPECT_FALSE(Archived(0));
    }
}

// A file of the copy's name that holds another mail (the daily counter of
// the message names began again) stays as it is and the mail takes the first
// free numbered name; one that holds this mail's bytes is its copy from a try
// that a crash kept the queue from noting.
TEST_F(MailArchiveTest, ANameTakenByAnotherMailIsNotThisMailsCopy)
{
    struct File {
        std::string suffix; // "" the copy's name, "-2" the first numbered one
        bool thisMail;      // it holds this mail's bytes
    };
    struct Case {
        const char* name;
        std::vector<File> before;
        std::string copy; // the suffix of this mail's copy afterwards
    };
    const Case cases[] = {
        {"another mail's file", {{"", false}}, "-2"},
        {"two other mails' files", {{"", false}, {"-2", false}}, "-3"},
        {"this mail's own copy", {{"", true}}, ""},
        {"its own numbered copy", {{"", false}, {"-2", true}}, "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.clear();
        std::filesystem::remove_all(root);
        std::filesystem::create_directory(root);
        const std::string copy = Queue("Sales");
        const std::string stem = root + "/" + copy.substr(0, copy.size() - 4);
        const std::string bytes = ReadTextFile(queue.Load(0)->FilePath());
        const std::string other = "Subject: another mail\r\n\r\nof the same name\r\n";
        for (const File& file : c.before)
            WriteTextFile(stem + file.suffix + ".eml", file.thisMail ? bytes : other);
        Run();
        EXPECT_TRUE(Archived(0));
        EXPECT_EQ(ReadTextFile(stem + c.copy + ".eml"), bytes);
        bool made = true;
        for (const File& file : c.before) {
            EXPECT_EQ(ReadTextFile(stem + file.suffix + ".eml"), file.thisMail ? bytes : other);
            made = made && file.suffix != c.copy;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), std::filesystem::directory_iterator()),
                  static_cast<std::ptrdiff_t>(c.before.size() + (made ? 1 : 0)));
    }
}

// A copy that a crash cut short leaves its partial file; it blocks no later
// copy of that name.
TEST_F(MailArchiveTest, APartialCopyLeftByACrashIsReplaced)
{
    const std::string copy = Queue("Sales");
    WriteTextFile(root + "/" + copy + ".part", "Subject: from Sa");
    Run();
    EXPECT_TRUE(Archived(0));
    EXPECT_EQ(ReadTextFile(root + "/" + copy), ReadTextFile(queue.Load(0)->FilePath()));
    EXPECT_FALSE(std::filesystem::exists(root + "/" + copy + ".part"));
}

TEST_F(MailArchiveTest, AFolderSettingOfTwoCharactersSwitchesItOff)
{
    settings.ArchiveFolder = "C:";
    Queue("Sales");
    Run();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(Archived(0));
}

} // namespace
