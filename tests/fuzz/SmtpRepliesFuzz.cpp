// Delivery of the queue against a company server whose replies come from the
// input (FuzzScript.h): the greeting, then one reply per command line and one
// for the end of each mail's data. The server takes the data of a mail only
// after it answered DATA with a 3xx reply; once the replies are used up it
// closes the connection.
//
// Two mails are queued, each with a line of its own in its body. After the
// delivery no mail is lost: each still lies in the program folder (queued,
// put aside into "badmail" or "toolarge", or rerouted) or the server received
// its whole data and accepted it with a 2xx reply. The settings react to
// refusals without deleting mail (the defaults).

#include "message/cMessage.h"
#include "tests/ZelmorSrv/cycle/ScriptedMailServer.h"
#include "tests/fuzz/CycleFuzzSetup.h"
#include "tests/fuzz/FuzzScript.h"

#include <array>
#include <fstream>
#include <iterator>

namespace {

constexpr std::array<const char*, 2> kMarks = {"Body of the first mail", "Body of the second mail"};

const std::string kMails[] = {
    std::string("From: Sender <sender@outside.example>\r\nTo: User@Corp.Example, other@corp.example\r\n"
                "Subject: first\r\nMessage-ID: <m0@outside.example>\r\n\r\n") +
        kMarks[0] + "\r\n.leading dot\r\n",
    std::string("To: nobody@elsewhere.example\r\nSubject: no sender\r\n\r\n") + kMarks[1] + "\r\n"};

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
            if (reply && reply->starts_with('2'))
                m_Accepted += m_Data;
            m_Data.clear();
            Answer(reply);
            return;
        }
        const std::optional<std::string> reply = m_Script.Next();
        m_bInData = FirstWord(line) == "DATA" && reply && reply->starts_with('3');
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
        SetUpFuzzCycle(cycle, folder);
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
    for (const char* mark : kMarks)
        FUZZ_CHECK(KeptBelow(folder, mark) || server.Accepted().find(mark) != std::string::npos);
    return 0;
}
