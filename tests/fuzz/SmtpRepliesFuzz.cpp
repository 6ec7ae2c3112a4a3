// Delivery of the queue against a company server whose replies come from the
// input (FuzzScript.h): the greeting, then one reply per command line and one
// for the end of each mail's data. The server takes the data of a mail only
// after it answered DATA with a 3xx reply (replies are classed as the client
// reads them); once the replies are used up it closes the connection.
//
// Two mails are queued, each with a line of its own in its body. After the
// delivery no mail is lost: each still lies in the program folder (queued,
// put aside into "badmail" or "toolarge", or rerouted) or the server received
// its whole data and accepted it with a 2xx reply. The settings react to
// refusals without deleting mail (the defaults).
//
// That check needs a dialogue in step. A server that answers one command
// twice, or a data line as a command, can make the client take an answer for
// another one's (one that comes with the 354 already fails the connection);
// once the server is sent a line outside its data that is no command, the
// two ends are known to be out of step and only the sanitizers judge.

#include "common/ktText.h"
#include "message/cMessage.h"
#include "tests/ZelmorSrv/cycle/ScriptedMailServer.h"
#include "tests/fuzz/CycleFuzzSetup.h"
#include "tests/fuzz/FuzzScript.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace {

// The commands the delivery sends, as their lines begin.
constexpr std::array<std::string_view, 7> kCommands = {"EHLO", "HELO", "MAIL", "RCPT", "DATA", "RSET", "QUIT"};

constexpr std::array<const char*, 2> kMarks = {"Body of the first mail", "Body of the second mail"};

const std::string kMails[] = {
    std::string("From: Sender <sender@outside.example>\r\nTo: User@Corp.Example, other@corp.example\r\n"
                "Subject: first\r\nMessage-ID: <m0@outside.example>\r\n\r\n") +
        kMarks[0] + "\r\n.leading dot\r\n",
    std::string("To: nobody@elsewhere.example\r\nSubject: no sender\r\n\r\n") + kMarks[1] + "\r\n"};

// The first character of `answer` as the client reads its reply: of the
// first line (ended by a CR) that still has three characters once leading
// white space is gone; shorter lines are passed over, as the client passes
// them over, and NUL reads as a blank. 0 when there is no such line.
char ReplyClass(std::string answer)
{
    std::replace(answer.begin(), answer.end(), '\0', ' ');
    std::string_view rest = answer;
    for (std::size_t end = rest.find('\r'); end != std::string_view::npos; end = rest.find('\r')) {
        const std::size_t next = end + (rest.substr(end).starts_with("\r\n") ? 2 : 1);
        const std::string_view line = TrimLeadingWhiteSpace(rest.substr(0, next));
        if (line.size() >= 3)
            return line.front();
        rest.remove_prefix(next);
    }
    return 0;
}

// The server end: replies from the script, the data of each mail collected.
class ScriptedCompanyServer {
public:
    ScriptedCompanyServer(const std::uint8_t* data, std::size_t size)
        : m_Script(data, size), m_Server(m_Script.Next().value_or(""), [this](const std::string& line) { Take(line); })
    {
    }

    unsigned Port() const { return m_Server.Port(); }
    // The data of every mail received whole and accepted by a 2xx reply.
    const std::string& Accepted() const { return m_Accepted; }
    // A line that is no command came outside the data.
    bool OutOfStep() const { return m_bOutOfStep; }

private:
    void Take(const std::string& line)
    {
        if (m_bInData) {
            if (line != ".") {
                m_Data += line + "\r\n";
                return;
            }
            m_bInData = false;
            const std::optional<std::string> reply = m_Script.Next();
            if (reply && ReplyClass(*reply) == '2')
                m_Accepted += m_Data;
            m_Data.clear();
            Answer(reply);
            return;
        }
        const std::string_view verb = FirstWord(line);
        if (std::find(kCommands.begin(), kCommands.end(), verb) == kCommands.end())
            m_bOutOfStep = true;
        const std::optional<std::string> reply = m_Script.Next();
        m_bInData = verb == "DATA" && reply && ReplyClass(*reply) == '3';
        Answer(reply);
    }

    void Answer(const std::optional<std::string>& reply)
    {
        if (!reply) {
            m_Server.Close();
            return;
        }
        m_Server.Send(*reply);
    }

    FuzzScript m_Script;
    ScriptedMailServer m_Server;
    bool m_bInData = false;
    bool m_bOutOfStep = false;
    std::string m_Data;
    std::string m_Accepted;
};

// True when a regular file below `folder` holds `text`.
bool KeptBelow(const std::string& folder, std::string_view text)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = FreshProgramFolder();
    ScriptedCompanyServer server(data, size);
    {
        FuzzCycle cycle;
        SetUpFuzzCycle(cycle);
        cycle.Server = "127.0.0.1";
        cycle.Port = static_cast<int>(server.Port());
        cycle.Internal_source_IP = "Default";
        cycle.Domains = {"corp.example"};
        cycle.Postmaster = "postmaster@corp.example";
        cycle.HELO_Domain = "zelmor.example";
        cycle.unknown_user_string = "unknown-sender@zelmor.example";
        cycle.inform_postmaster_badmail = true;
        cycle.inform_postmaster_nosender = true;
        cycle.m_Directory = {[](const std::string&) { return true; }, [](const std::string&) { return true; }};
        for (const std::string& text : kMails) {
            cMessage message;
            message.AddData(text);
            message.Flush();
            cycle.m_Queue.push_back(message);
        }
        cycle.DeliverQueue();
        cycle.SaveMessageQueue();
        cycle.SaveSentIds();
    }
    if (server.OutOfStep())
        return 0;
    for (const char* mark : kMarks)
        FUZZ_CHECK(KeptBelow(folder, mark) || server.Accepted().find(mark) != std::string::npos);
    return 0;
}
