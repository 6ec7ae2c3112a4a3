#pragma once
// Shared by the POP3 and IMAP intake fuzz targets: one account's retrieval
// (CMailCycle::DownloadAccount, the real dialogue and intake) into a fresh
// program folder, against a mail server whose answers come from the input.
// The input's first byte sets the account's keep rule (byte % 3) and how many
// mails one pass fetches (1 + byte / 3 % 4); the rest is the server's answers
// (FuzzScript.h). Once the answers are used up the server closes the
// connection.
//
// Checks, besides the sanitizers and the fuzzer's memory limit: nothing is
// deleted on the server for a mail not on disk. When a deletion of message n
// arrives (one of the numbers of an IMAP STORE), n was asked for before, the
// queue file has been written, and the program folder holds a message file
// for every message deleted so far. Every queued message has its file. And
// what was fetched survives: the queue and the records, saved as at the end
// of a cycle, load again to as many queued mails.

#include "ZelmorSrv/cycle/MailboxDialogue.h"
#include "message/cMessage.h"
#include "tests/ZelmorSrv/cycle/ScriptedMailServer.h"
#include "tests/fuzz/CycleFuzzSetup.h"
#include "tests/fuzz/FuzzScript.h"

#include <charconv>
#include <set>

// The words of a mailbox protocol that the checks follow.
struct MailboxCommands {
    bool imap;
    // The word before the message numbers of a retrieval, and what else its
    // command holds; the word before the message numbers of a deletion.
    std::string_view retrieval;
    std::string_view retrievalItem;
    std::string_view deletion;
};

inline constexpr MailboxCommands kPop3Commands{false, "RETR", "", "DELE"};
inline constexpr MailboxCommands kImapCommands{true, "FETCH", "BODY", "STORE"};

// The message numbers after `word` at the start of `words`: one number, or an
// IMAP sequence set of numbers and ranges ("1:3,7").
inline std::vector<int> NumbersAfter(std::string_view words, std::string_view word)
{
    std::vector<int> numbers;
    if (!words.starts_with(word) || words.size() <= word.size() || words[word.size()] != ' ')
        return numbers;
    words.remove_prefix(word.size() + 1);
    const char* at = words.data();
    const char* end = at + words.size();
    for (;;) {
        int first = 0;
        auto read = std::from_chars(at, end, first);
        if (read.ec != std::errc())
            return numbers;
        int last = first;
        if (read.ptr != end && *read.ptr == ':') {
            read = std::from_chars(read.ptr + 1, end, last);
            if (read.ec != std::errc())
                return numbers;
        }
        for (long long n = first; n <= last && numbers.size() < MailboxDialogue::kMaxListedMessages; ++n)
            numbers.push_back(static_cast<int>(n));
        if (read.ptr == end || *read.ptr != ',')
            return numbers;
        at = read.ptr + 1;
    }
}

// The mail server: answers from the script, and the checks of each deletion.
class ScriptedMailbox {
public:
    ScriptedMailbox(const MailboxCommands& commands, FuzzScript& script, const std::string& folder)
        : m_Commands(commands), m_Script(script), m_Folder(folder),
          m_Server(script.Next().value_or(""), [this](const std::string& command) { Take(command); })
    {
    }

    unsigned Port() const { return m_Server.Port(); }

private:
    void Take(const std::string& command)
    {
        std::string_view words = command;
        if (m_Commands.imap) // the tag
            words.remove_prefix(std::min(words.size(), words.find(' ') + 1));
        if (words.find(m_Commands.retrievalItem) != std::string_view::npos)
            for (const int number : NumbersAfter(words, m_Commands.retrieval))
                m_Asked.insert(number);
        for (const int number : NumbersAfter(words, m_Commands.deletion))
            CheckDeletion(number);
        const std::optional<std::string> answer = m_Script.Next(FirstWord(command));
        if (!answer) {
            m_Server.Close();
            return;
        }
        m_Server.Send(*answer);
    }

    void CheckDeletion(int number)
    {
        FUZZ_CHECK(m_Asked.contains(number));
        FUZZ_CHECK(std::filesystem::exists(m_Folder + "Messages.tmp"));
        m_Deleted.insert(number);
        FUZZ_CHECK(MessageFilesIn(m_Folder).size() >= m_Deleted.size());
    }

    const MailboxCommands& m_Commands;
    FuzzScript& m_Script;
    const std::string& m_Folder;
    ScriptedMailServer m_Server;
    std::set<int> m_Asked;
    std::set<int> m_Deleted;
};

inline void RunMailboxIntake(const MailboxCommands& commands, const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = FreshProgramFolder();
    FuzzInput input(data, size);
    const std::uint8_t options = input.TakeByte();
    const std::string_view rest = input.Rest();
    FuzzScript script(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    ScriptedMailbox server(commands, script, folder);

    std::size_t fetched = 0;
    {
        FuzzCycle cycle;
        SetUpFuzzCycle(cycle);
        cycle.External_source_IP = "Default";
        cycle.maxnrinonepass = 1 + options / 3 % 4;
        POP3_IMAP_Properties account;
        account.Server = "127.0.0.1";
        account.Port = static_cast<int>(server.Port());
        account.IMAP_not_POP = commands.imap;
        account.Username = "alice";
        account.Password = "secret";
        account.Displayname = "Alice";
        account.Timeout = 60;
        account.Leave_Mail_on_Host = options % 3;
        cycle.DownloadAccount(account);
        fetched = cycle.m_Queue.size();
        for (std::size_t i = 0; i < fetched; ++i)
            FUZZ_CHECK(std::filesystem::exists(folder + cycle.m_Queue.Load(i)->GetFileName()));
        cycle.SaveMessageQueue();
        cycle.SaveDownloadedUids();
    }
    FuzzCycle next;
    SetUpFuzzCycle(next);
    next.LoadMessageQueue();
    next.LoadDownloadedUids();
    FUZZ_CHECK(next.m_Queue.size() == fetched);
}
