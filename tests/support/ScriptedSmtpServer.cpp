#include "tests/support/ScriptedSmtpServer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Reads CR LF lines from a connection; `beforeWait` runs whenever it has to
// wait for more input.
class LineReader {
public:
    LineReader(RawConnection& connection, std::function<void()> beforeWait)
        : connection_(connection), beforeWait_(std::move(beforeWait))
    {
    }

    // True when a whole line is here already, read together with the last.
    bool HasLine() const { return buffer_.find("\r\n") != std::string::npos; }

    // The next line without CR LF; false at the end of the stream.
    bool Next(std::string& line)
    {
        for (;;) {
            const std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            beforeWait_();
            const std::string part = connection_.ReceiveSome();
            if (part.empty())
                return false;
            buffer_ += part;
        }
    }

private:
    RawConnection& connection_;
    std::function<void()> beforeWait_;
    std::string buffer_;
};

// Answers the greeting and the commands of one session by `answer`.
void RunDialogue(LineReader& reader, const std::function<std::string(const std::string&)>& answer,
                 ScriptedSmtpSession& session)
{
    // An empty answer ends the session, and so does a 421 once it is sent,
    // as a server that shuts down closes the connection.
    const auto closes = [](const std::string& reply) { return reply.empty() || StartsWith(reply, "421"); };
    // The code of the last line of a reply.
    const auto positive = [](const std::string& reply) {
        if (reply.size() < 3)
            return false;
        const std::size_t last = reply.rfind("\r\n", reply.size() - 3);
        const std::size_t start = last == std::string::npos ? 0 : last + 2;
        return reply.size() > start && reply[start] == '2';
    };

    if (closes(answer("")))
        return;
    ScriptedSmtpMail& mail = session.transaction;
    std::string line;
    while (reader.Next(line)) {
        session.commands.push_back(line);
        if (StartsWith(line, "DATA")) {
            if (reader.HasLine())
                ++session.linesBehindData;
            const std::string reply = answer(line);
            if (closes(reply))
                return;
            if (reply[0] != '3')
                continue;
            mail.data.clear();
            bool ended = false;
            while (!ended && reader.Next(line)) {
                ended = line == ".";
                if (!ended)
                    mail.data += (StartsWith(line, ".") ? line.substr(1) : line) + "\r\n";
            }
            if (!ended)
                return; // a text the client never ended is dropped, as a real server drops it
            if (reader.HasLine())
                ++session.commandsBehindEnd;
            mail.reply = answer(".");
            session.mails.push_back(mail);
            if (closes(mail.reply))
                return;
            mail = ScriptedSmtpMail{};
            continue;
        }
        const std::string reply = answer(line);
        if (closes(reply))
            return;
        if (StartsWith(line, "QUIT")) {
            session.quit = true;
            return;
        }
        if (StartsWith(line, "RSET") || (StartsWith(line, "MAIL") && positive(reply)))
            mail = ScriptedSmtpMail{};
        if (StartsWith(line, "MAIL") && positive(reply))
            mail.from = line.substr(std::string("MAIL FROM:").size());
        if (StartsWith(line, "RCPT") && positive(reply))
            mail.recipients.push_back(line.substr(std::string("RCPT TO:").size()));
    }
}

} // namespace

ScriptedSmtpServer::ScriptedSmtpServer(Script script) : script_(std::move(script)), thread_([this] { Serve(); }) {}

ScriptedSmtpServer::~ScriptedSmtpServer()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    // Wakes the accept with a connection of our own.
    try {
        RawConnection wake = RawConnection::ConnectTo(Port());
    } catch (const std::runtime_error&) {
    }
    thread_.join();
}

std::string ScriptedSmtpServer::DefaultReply(const std::string& command)
{
    if (command.empty())
        return "220 scripted ESMTP\r\n";
    if (command == ".")
        return "250 2.0.0 queued\r\n";
    if (StartsWith(command, "DATA"))
        return "354 go ahead\r\n";
    if (StartsWith(command, "QUIT"))
        return "221 bye\r\n";
    if (StartsWith(command, "HELO") || StartsWith(command, "MAIL") || StartsWith(command, "RCPT") ||
        StartsWith(command, "RSET"))
        return "250 ok\r\n";
    return "500 unknown command\r\n";
}

std::string ScriptedSmtpServer::PipeliningReply(const std::string& command, const ScriptedSmtpSession& session)
{
    if (StartsWith(command, "EHLO"))
        return "250-scripted\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
    if (StartsWith(command, "MAIL") && !session.transaction.from.empty())
        return "503 5.5.1 Error: nested MAIL command\r\n";
    if (StartsWith(command, "RCPT") && session.transaction.from.empty())
        return "503 5.5.1 Error: need MAIL command\r\n";
    if (StartsWith(command, "DATA") && session.transaction.recipients.empty())
        return "554 5.5.1 Error: no valid recipients\r\n";
    return DefaultReply(command);
}

std::string ScriptedSmtpServer::ReplyBeforeTheData(const std::string& command, const ScriptedSmtpSession&)
{
    if (command == "DATA")
        return "354 go ahead\r\n250 2.0.0 queued\r\n";
    if (command == ".")
        return "554 5.7.1 rejected\r\n";
    return DefaultReply(command);
}

std::vector<ScriptedSmtpSession> ScriptedSmtpServer::Sessions(std::size_t atLeast) const
{
    std::unique_lock guard(lock_);
    ended_.wait_for(guard, std::chrono::seconds(10), [&] { return sessions_.size() >= atLeast; });
    return sessions_;
}

void ScriptedSmtpServer::Serve()
{
    for (;;) {
        RawConnection connection = listener_.Accept();
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
        }
        ScriptedSmtpSession session;
        try {
            RunSession(connection, session);
        } catch (const std::runtime_error&) {
            // the client went away
        }
        connection.Close();
        std::lock_guard guard(lock_);
        sessions_.push_back(std::move(session));
        ended_.notify_all();
    }
}

void ScriptedSmtpServer::RunSession(RawConnection& connection, ScriptedSmtpSession& session)
{
    // The replies leave together when the server has read all it was sent,
    // as a real server answers a group of pipelined commands (one small write
    // per reply would wait for the client's delayed acknowledgement).
    std::string unsent;
    std::size_t replies = 0;
    const auto flush = [&] {
        session.mostRepliesAtOnce = std::max(session.mostRepliesAtOnce, std::exchange(replies, 0));
        if (!unsent.empty())
            connection.Send(std::exchange(unsent, {}));
    };
    const auto answer = [&](const std::string& command) {
        std::string reply = script_ ? script_(command, session) : DefaultReply(command);
        unsent += reply;
        ++replies;
        return reply;
    };
    LineReader reader(connection, flush);
    RunDialogue(reader, answer, session);
    flush();
}
