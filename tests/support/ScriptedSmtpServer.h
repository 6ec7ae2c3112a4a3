#pragma once
// An SMTP server of exact replies for tests: listens on a loopback port, takes
// one connection at a time, answers the greeting and every command by a script
// and records each session: the command lines, and every mail whose data it
// received up to its final ".", with its envelope. It answers the commands of
// a pipelined group one after another, in order, and sends the replies
// together once it has read all it was sent, as real servers do.

#include "tests/support/Loopback.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedSmtpMail {
    std::string from;                    // the argument of the last MAIL FROM answered with 2xx
    std::vector<std::string> recipients; // the arguments of the RCPT TO answered with 2xx
    std::string data;                    // the lines after DATA, dot-stuffing removed, up to the "." line
    std::string reply;                   // what the script answered to the end of the data
};

struct ScriptedSmtpSession {
    std::vector<std::string> commands; // every line received outside the data, without CR LF
    std::vector<ScriptedSmtpMail> mails;
    ScriptedSmtpMail transaction;      // the envelope accepted so far for the next mail
    bool quit = false;                 // the client sent QUIT
    std::size_t mostRepliesAtOnce = 0; // the most replies sent in one write (to one pipelined group)
    // Ends of data that arrived together with a command behind them (the
    // next commands written in the same write as the final ".").
    std::size_t commandsBehindEnd = 0;
    // DATA commands that arrived together with a line behind them: the
    // client wrote on before it could know whether its text was wanted.
    std::size_t linesBehindData = 0;
};

class ScriptedSmtpServer {
public:
    // The reply (whole lines with CR LF; several for a multi-line reply) to
    // `command`, a line without CR LF: "" stands for the greeting and "." for
    // the end of the data. An empty reply closes the connection unanswered, and
    // a 421 closes it once it is sent.
    using Script = std::function<std::string(const std::string& command, const ScriptedSmtpSession& session)>;

    explicit ScriptedSmtpServer(Script script = {});
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    unsigned Port() const { return listener_.Port(); }
    // The answer of a plain accepting server: 220, 250, 354, 221; EHLO is
    // an unknown command.
    static std::string DefaultReply(const std::string& command);
    // The answer of an accepting server that keeps to the order of a
    // transaction, as real ones do: MAIL FROM inside a transaction and RCPT
    // TO outside one get 503, DATA without an accepted recipient 554; EHLO
    // offers PIPELINING.
    static std::string PipeliningReply(const std::string& command, const ScriptedSmtpSession& session);
    // A server out of step with the commands: its answer to DATA holds a
    // second reply (an early 250), and it refuses the end of the mail. A
    // client that takes the early 250 for the answer to the end counts a
    // refused mail as delivered.
    static std::string ReplyBeforeTheData(const std::string& command, const ScriptedSmtpSession& session);
    // The sessions that have ended so far, waiting up to 10 s until at least
    // `atLeast` have.
    std::vector<ScriptedSmtpSession> Sessions(std::size_t atLeast = 0) const;

private:
    void Serve();
    void RunSession(RawConnection& connection, ScriptedSmtpSession& session);

    Script script_;
    RawListener listener_;
    mutable std::mutex lock_;
    mutable std::condition_variable ended_;
    std::vector<ScriptedSmtpSession> sessions_;
    bool stopping_ = false;
    std::thread thread_;
};
