#include "ZelmorSrv/cycle/MessageIntake.h"
#include "ZelmorSrv/cycle/ImapDialogue.h"
#include "ZelmorSrv/cycle/Pop3Dialogue.h"
#include "common/ktAbstractSocket.h"
#include "tests/ZelmorSrv/cycle/CycleTestSupport.h"
#include "tests/ZelmorSrv/cycle/FakeMailboxes.h"

#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A line socket whose server answers at once: every write is recorded as it
// was made, each command in it is answered by `answer`, and reads take the
// answers in order.
class AnsweringSocket : public ktAbstractSocket {
public:
    using Answer = std::function<std::string(const std::string& command)>;
    explicit AnsweringSocket(Answer answer) : m_Answer(std::move(answer)) {}

    // The commands of each write, without CR LF.
    std::vector<std::vector<std::string>> writes;

    bool Create() override { return true; }
    bool CreateBound(unsigned, int, unsigned, const std::string&) override { return true; }
    bool Connect(const std::string&, unsigned) override { return true; }
    std::string ReadReply() override { return ReadLine(); }
    std::string ReadLine() override
    {
        std::string line;
        ReadLine(line);
        return line;
    }
    void ReadLine(std::string& line) override
    {
        const std::size_t end = m_In.find("\r\n");
        if (end == std::string::npos)
            throw std::logic_error("the client waits for an answer to a command it has not written");
        line = m_In.substr(0, end + 2);
        m_In.erase(0, end + 2);
    }
    bool Drain() override { return false; }
    int WriteLine(const std::string& text) override
    {
        writes.emplace_back();
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find("\r\n", start);
            writes.back().push_back(text.substr(start, end - start));
            m_In += m_Answer(writes.back().back());
            start = end + 2;
        }
        return static_cast<int>(text.size());
    }
    void Close() override {}
    bool HasLine() override { return m_In.find("\r\n") != std::string::npos; }
    int GetLineCount() override { return 0; }

private:
    Answer m_Answer;
    std::string m_In;
};

constexpr int kMails = 70;

std::string MailText(int number)
{
    return "Subject: mail " + std::to_string(number) + "\r\n\r\nbody\r\n";
}

// The answers of a POP3 server holding `mails` mails.
AnsweringSocket::Answer Pop3Answer(int mails = kMails)
{
    return [mails](const std::string& command) {
        const std::string verb = command.substr(0, 4);
        if (verb == "CAPA")
            return std::string("+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n");
        std::string out = "+OK\r\n";
        if ((verb == "UIDL" || verb == "LIST") && command.size() > 5) {
            const std::string n = command.substr(5);
            out = "+OK " + n + (verb == "UIDL" ? " uid" : " ") + n + "\r\n";
        } else if (verb == "UIDL" || verb == "LIST") {
            for (int n = 1; n <= mails; ++n)
                out += std::to_string(n) + (verb == "UIDL" ? " uid" : " ") + std::to_string(n) + "\r\n";
            out += ".\r\n";
        } else if (verb == "RETR") {
            out += MailText(std::stoi(command.substr(5))) + ".\r\n";
        }
        return out;
    };
}

// The answers of an IMAP server holding `mails` mails.
AnsweringSocket::Answer ImapAnswer(int mails = kMails)
{
    return [mails](const std::string& command) {
        const std::string tag = command.substr(0, command.find(' '));
        const std::string rest = command.substr(tag.size() + 1);
        std::string out;
        if (rest.starts_with("SELECT")) {
            out = "* " + std::to_string(mails) + " EXISTS\r\n";
        } else if (rest.starts_with("SEARCH")) {
            out = "* SEARCH";
            for (int n = 1; n <= mails; ++n)
                out += " " + std::to_string(n);
            out += "\r\n";
        } else if (rest.find("RFC822.SIZE") != std::string::npos) {
            for (const std::size_t n : CommandSet(rest))
                out += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(n) + " RFC822.SIZE 30)\r\n";
        } else if (rest.starts_with("FETCH")) {
            const int n = std::stoi(rest.substr(6));
            out = "* " + std::to_string(n) + " FETCH (BODY[] {" + std::to_string(MailText(n).size()) + "}\r\n" +
                  MailText(n) + ")\r\n";
        } else if (rest.starts_with("STORE")) {
            for (const std::size_t n : CommandSet(rest))
                out += "* " + std::to_string(n) + " FETCH (FLAGS (\\Seen \\Deleted))\r\n";
        } else if (rest.starts_with("LOGOUT")) {
            out = "* BYE\r\n";
        }
        return out + tag + " OK done\r\n";
    };
}

class MessageIntakeTest : public CycleTest {};

// Commands sent before the next answer is read leave in one write: a window
// of retrievals, each with the command that confirms its mail, then one
// retrieval for each mail read (the window slides), a window of deletions,
// each in one write, with the commands and tags
// in the order of one at a time; the deletion window is larger than the
// retrieval window. IMAP lists the mails with one FETCH per listing chunk and
// deletes the mails of a window with one STORE, over their sequence sets; its
// mailbox holds a few mails more than one window, so the second STORE and the
// second listing FETCH take the rest.
TEST_F(MessageIntakeTest, EachBurstOfPipelinedCommandsIsOneWrite)
{
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap);
        const int mails = imap ? static_cast<int>(ImapDialogue::kDeletionWindow) + 6 : kMails;
        cycle.maxnrinonepass = mails;
        cycle.m_Queue.clear();
        cycle.m_DownloadedUids.clear();
        AnsweringSocket socket(imap ? ImapAnswer(mails) : Pop3Answer(mails));
        std::unique_ptr<MailboxDialogue> dialogue;
        if (imap)
            dialogue = std::make_unique<ImapDialogue>(socket, "server", "alice");
        else
            dialogue = std::make_unique<Pop3Dialogue>(
                socket, "server", "alice", [](const std::string&) {}, [](int) {});
        POP3_IMAP_Properties account;
        account.Leave_Mail_on_Host = 0;
        dialogue->Login(imap ? "* OK ready\r\n" : "+OK ready\r\n", "alice", "secret");
        std::set<std::string> failedHere;
        MessageIntake(cycle, account, *dialogue, socket.m_Deadlines, failedHere).Run();

        ASSERT_EQ(cycle.m_Queue.size(), static_cast<std::size_t>(mails));
        // The most mails named by one write of each kind, and the pipelined
        // commands in the order written.
        std::size_t listingBurst = 0;
        std::size_t retrievalBurst = 0;
        std::size_t deletionBurst = 0;
        std::size_t retrievalWrites = 0;
        std::vector<std::string> pipelined;
        for (const std::vector<std::string>& write : socket.writes) {
            const auto holds = [&](const char* word) { return (" " + write[0]).find(word) != std::string::npos; };
            std::size_t* burst = holds(" RFC822.SIZE")                    ? &listingBurst
                                 : holds(" RETR ") || holds("(BODY.PEEK") ? &retrievalBurst
                                 : holds(" DELE ") || holds(" STORE ")    ? &deletionBurst
                                                                          : nullptr;
            if (burst == nullptr)
                continue;
            std::size_t named = 0;
            for (const std::string& command : write)
                named += command.starts_with("UIDL ") ? 0 : MailsNamed(command);
            *burst = std::max(*burst, named);
            if (burst == &retrievalBurst)
                ++retrievalWrites;
            pipelined.insert(pipelined.end(), write.begin(), write.end());
        }
        EXPECT_EQ(listingBurst, imap ? ImapDialogue::kListingChunk : 0u);
        EXPECT_EQ(retrievalBurst, dialogue->Window());
        // After the first window, one retrieval goes out for each mail read.
        EXPECT_EQ(retrievalWrites, 1 + (mails - dialogue->Window()));
        EXPECT_EQ(deletionBurst, dialogue->DeletionWindow());
        EXPECT_GT(dialogue->DeletionWindow(), dialogue->Window());
        // The commands and tags of one command at a time.
        std::vector<std::string> expected;
        int tag = 3; // LOGIN, SELECT and SEARCH came first
        const auto each = [&](const std::function<std::string(const std::string& number)>& command) {
            for (int n = 1; n <= mails; ++n)
                expected.push_back(command(std::to_string(n)));
        };
        // The two sets that split the mails after `first` of them.
        const auto split = [&](std::size_t first) {
            return std::vector<std::string>{"1:" + std::to_string(first),
                                            std::to_string(first + 1) + ":" + std::to_string(mails)};
        };
        if (imap) {
            const std::size_t window = dialogue->DeletionWindow();
            ASSERT_LT(window, static_cast<std::size_t>(mails));
            ASSERT_LT(ImapDialogue::kListingChunk, static_cast<std::size_t>(mails));
            for (const std::string& set : split(ImapDialogue::kListingChunk))
                expected.push_back(std::to_string(++tag) + "kt FETCH " + set + " (UID RFC822.SIZE)");
            each([&](const std::string& n) {
                return "zelmor" + std::to_string(++tag) + "kt FETCH " + n + " (BODY.PEEK[])";
            });
            for (const std::string& set : split(window))
                expected.push_back(std::to_string(++tag) + "kt STORE " + set + R"( +FLAGS (\Seen \Deleted))");
        } else {
            for (int n = 1; n <= mails; ++n) {
                expected.push_back("RETR " + std::to_string(n));
                expected.push_back("UIDL " + std::to_string(n));
            }
            each([](const std::string& n) { return "DELE " + n; });
        }
        EXPECT_EQ(pipelined, expected);
        for (std::size_t i = 0; i < cycle.m_Queue.size(); ++i)
            cycle.m_Queue.Load(i)->DeleteFile();
    }
}

// A program folder that cannot take message files (here: it is gone; the
// tests run as root, for whom no folder is unwritable) fails every mail at
// once. Each failed mail is named in the log, the system's reason is given
// once per cycle, nothing is deleted on the server, and no mail is taken for
// stuck, however many cycles it goes on.
TEST_F(MessageIntakeTest, AProgramFolderThatTakesNoFileGivesItsReasonOncePerCycle)
{
    const std::filesystem::path gone = m_Dir.Path() / "gone";
    std::filesystem::create_directory(gone);
    TheMessageStore().SetFolder(gone.string() + "/");
    std::filesystem::remove(gone);
    const auto count = [&](const std::string& part) {
        return std::count_if(cycle.log.begin(), cycle.log.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap);
        POP3_IMAP_Properties account;
        account.Leave_Mail_on_Host = 0;
        for (int cycleNumber = 1; cycleNumber <= MailFailures::kStuckAfter + 1; ++cycleNumber) {
            cycle.log.clear();
            cycle.m_FileFailureReasons.NewCycle();
            // Two connections in one cycle: the reason is not given again.
            for (int connection = 0; connection < 2; ++connection) {
                AnsweringSocket socket(imap ? ImapAnswer() : Pop3Answer());
                std::unique_ptr<MailboxDialogue> dialogue;
                if (imap)
                    dialogue = std::make_unique<ImapDialogue>(socket, "server", "alice");
                else
                    dialogue = std::make_unique<Pop3Dialogue>(
                        socket, "server", "alice", [](const std::string&) {}, [](int) {});
                dialogue->Login(imap ? "* OK ready\r\n" : "+OK ready\r\n", "alice", "secret");
                std::set<std::string> failedHere;
                MessageIntake(cycle, account, *dialogue, socket.m_Deadlines, failedHere).Run();
                for (const std::vector<std::string>& write : socket.writes)
                    for (const std::string& command : write)
                        EXPECT_TRUE(!command.starts_with("DELE ") && command.find(" STORE ") == std::string::npos)
                            << command;
            }
            EXPECT_TRUE(cycle.m_Queue.empty());
            EXPECT_EQ(count(" could not be opened"), 2 * kMails);
            EXPECT_EQ(count("No such file or directory"), 1);
            EXPECT_EQ(count("mail cycles in a row"), 0);
        }
    }
}

} // namespace
