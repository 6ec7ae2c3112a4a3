#pragma once
// POP3 and IMAP mailboxes on a ScriptedMailServer, with switches for the
// faults the retrieval must survive. Deletions take effect as the standards
// say: POP3 at QUIT, IMAP at EXPUNGE.

#include "tests/ZelmorSrv/cycle/ScriptedMailServer.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct FakeMail {
    std::string uid;
    std::string text; // CR LF lines, as stored
};

// The text with a dot put in front of each line that starts with one.
inline std::string DotStuffed(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 2;
        if (text[start] == '.')
            out += '.';
        out += text.substr(start, next - start);
        start = next;
    }
    return out;
}

// The message numbers of an IMAP sequence set such as "1:3,5", in its order.
inline std::vector<std::size_t> SetNumbers(const std::string& set)
{
    std::vector<std::size_t> numbers;
    std::size_t start = 0;
    while (start < set.size()) {
        const std::size_t end = std::min(set.find(',', start), set.size());
        const std::string range = set.substr(start, end - start);
        const std::size_t colon = range.find(':');
        const std::size_t first = std::stoul(range);
        const std::size_t last = colon == std::string::npos ? first : std::stoul(range.substr(colon + 1));
        for (std::size_t n = first; n <= last; ++n)
            numbers.push_back(n);
        start = end + 1;
    }
    return numbers;
}

// The sequence set of a FETCH or STORE command after its verb ("STORE 1:3 ...").
inline std::vector<std::size_t> CommandSet(const std::string& rest)
{
    return SetNumbers(rest.substr(6, rest.find(' ', 6) - 6));
}

// The mails an IMAP command (with its tag) names: those of its sequence set
// for a listing FETCH or a STORE, else one.
inline std::size_t MailsNamed(const std::string& command)
{
    const std::string rest = command.substr(command.find(' ') + 1);
    return rest.starts_with("STORE") || rest.ends_with("(UID RFC822.SIZE)") ? CommandSet(rest).size() : 1;
}

class FakePop3 {
public:
    explicit FakePop3(std::vector<FakeMail> initial)
        : mails(std::move(initial)), server("+OK ready\r\n", [this](const std::string& c) { Answer(c); })
    {
    }

    std::vector<FakeMail> mails;
    // The answer to CAPA: pipelining allowed unless changed.
    std::string capa = "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n";
    bool refuseUidl = false;
    std::string uidlRefusal = "-ERR not supported\r\n"; // the answer to UIDL when refused
    // When set, UIDL names each mail by what this makes of its uid, one line
    // at a time (so a listing of huge UIDs is never held whole here).
    std::function<std::string(const std::string& uid)> uidOnWire;
    int extraListNumber = 0;          // a LIST line UIDL does not name
    int stallIn = 0;                  // message whose text stops half way
    platform::Millis resumeAfter = 0; // 0: never resumes
    int cutIn = 0;                    // message half way through which the connection closes
    int refuseIn = 0;                 // message whose RETR is refused
    std::set<std::string> refuseUids; // mails whose RETR is refused every time
    bool cutAfterDele = false;        // closes when QUIT arrives, without deleting
    std::string listAnswer;           // replaces the LIST listing lines when set
    // Per message number: the bytes sent after the RETR reply in place of the
    // dot-stuffed text and its end line, and the size LIST gives in place of
    // the text's size (a badly framed or misreported mail).
    std::map<int, std::string> wire;
    std::map<int, std::size_t> listedSize;
    std::string passAnswer = "+OK\r\n"; // the answer to PASS
    // CAPA lists UTF8 (RFC 6856), and the answer to the command UTF8. Until
    // UTF-8 mode is on, a mail with 8-bit bytes in its header is sent as
    // `notice` in its place (as Courier does).
    bool offersUtf8 = false;
    std::string utf8Answer = "+OK UTF8 enabled\r\n";
    std::string notice = "Subject: Cannot display Unicode content\r\n\r\nnotice\r\n";
    std::function<void()> onDele; // runs when a DELE arrives
    bool silent = false;          // answers nothing after the greeting
    int dripIn = 0;               // message whose text comes dripBytes bytes every dripEvery ms
    std::size_t dripBytes = 1;
    platform::Millis dripEvery = 1000;
    platform::Millis answerDelay = 0; // every RETR answer comes this much later, whole
    platform::Millis roundTrip = 0;   // the answers to commands sent alone come this much later
    std::string afterMail;            // sent behind the end line of every mail (a keep-alive line, say)
    std::string closeAt;              // the command at which each session closes, unanswered
    int closeAtRetr = 0;              // the RETR of each session at which it closes, unanswered
    platform::Millis closeAfter = 0;  // each session closes this long after its first command
    int lateIn = 0;                   // message whose RETR is answered lateBy later
    platform::Millis lateBy = 0;      // 0: never
    ScriptedMailServer server;

private:
    void Answer(const std::string& command)
    {
        if (silent)
            return;
        // A session that ended without QUIT deleted nothing.
        if (server.connections != m_nSession) {
            m_nSession = server.connections;
            deleted.clear();
            utf8Mode = false;
            m_Dripping.clear();
            m_AfterDrip.clear();
            m_nRetrs = 0;
            if (closeAfter > 0)
                m_Close = platform::EventLoop::ForThisThread().StartTimer(closeAfter, [this] { server.Close(); });
        }
        if (command == closeAt || (command.starts_with("RETR") && ++m_nRetrs == closeAtRetr))
            return server.Close();
        // A server answers in order: what comes while a mail drips waits for it.
        if (m_nDripped < m_Dripping.size()) {
            m_AfterDrip.push_back(command);
            return;
        }
        const std::string verb = command.substr(0, 4);
        const bool numbered =
            verb == "RETR" || verb == "DELE" || ((verb == "UIDL" || verb == "LIST") && command.size() > 5);
        const int n = numbered ? std::stoi(command.substr(5)) : 0;
        if (roundTrip > 0 && !numbered)
            server.Stall(roundTrip, ""); // the answer below waits behind it
        if (verb == "USER" || verb == "NOOP") {
            server.Send("+OK\r\n");
        } else if (verb == "PASS") {
            server.Send(passAnswer);
        } else if (verb == "CAPA") {
            server.Send(offersUtf8 ? capa.substr(0, capa.size() - 3) + "UTF8\r\n.\r\n" : capa);
        } else if (verb == "UTF8" && offersUtf8) {
            utf8Mode = utf8Answer.starts_with("+OK");
            server.Send(utf8Answer);
        } else if ((verb == "UIDL" || verb == "LIST") && command.size() > 5) {
            // The listing of one mail (RFC 1939).
            const std::size_t one = std::stoul(command.substr(5));
            if (one == 0 || one > mails.size() || deleted.contains(one) || (verb == "UIDL" && refuseUidl))
                return server.Send("-ERR no such message\r\n");
            if (verb == "LIST" && !listAnswer.empty())
                return server.Send("+OK " + ListAnswerLine(one));
            server.Send("+OK " + std::to_string(one) + " " +
                        (verb == "UIDL" ? (uidOnWire ? uidOnWire(mails[one - 1].uid) : mails[one - 1].uid)
                                        : std::to_string(ListedSize(one))) +
                        "\r\n");
        } else if (verb == "UIDL") {
            if (refuseUidl)
                return server.Send(uidlRefusal);
            if (uidOnWire)
                return SendUidsOneByOne();
            std::string out = "+OK\r\n";
            for (std::size_t i = 0; i < mails.size(); ++i)
                if (!deleted.contains(i + 1))
                    out += std::to_string(i + 1) + " " + mails[i].uid + "\r\n";
            server.Send(out + ".\r\n");
        } else if (verb == "LIST") {
            std::string out = "+OK\r\n";
            for (std::size_t i = 0; i < mails.size() && listAnswer.empty(); ++i)
                if (!deleted.contains(i + 1))
                    out += std::to_string(i + 1) + " " + std::to_string(ListedSize(i + 1)) + "\r\n";
            out += listAnswer;
            if (extraListNumber != 0)
                out += std::to_string(extraListNumber) + " 100\r\n";
            server.Send(out + ".\r\n");
        } else if (verb == "RETR") {
            if (n == refuseIn || refuseUids.contains(mails[static_cast<std::size_t>(n - 1)].uid))
                return server.Send("-ERR cannot read it now\r\n");
            const std::string& stored = mails[static_cast<std::size_t>(n - 1)].text;
            const std::string& mail = offersUtf8 && !utf8Mode && HasEightBitHeader(stored) ? notice : stored;
            const std::string text = wire.contains(n) ? wire.at(n) : DotStuffed(mail) + ".\r\n";
            if (n == dripIn)
                return Drip("+OK\r\n" + text);
            if (n == lateIn)
                return server.Stall(lateBy, "+OK\r\n" + text + afterMail);
            if (answerDelay > 0)
                return server.Stall(answerDelay, "+OK\r\n" + text + afterMail);
            if (n != stallIn && n != cutIn)
                return server.Send("+OK\r\n" + text + afterMail);
            const std::size_t half = text.find("\r\n", text.size() / 2) + 2;
            server.Send("+OK\r\n" + text.substr(0, half));
            if (n == cutIn)
                return server.Close();
            server.Stall(resumeAfter, text.substr(half));
        } else if (verb == "DELE") {
            if (onDele)
                onDele();
            deleted.insert(static_cast<std::size_t>(n));
            server.Send("+OK\r\n");
        } else if (verb == "QUIT") {
            if (!cutAfterDele) {
                for (auto it = deleted.rbegin(); it != deleted.rend(); ++it)
                    mails.erase(mails.begin() + static_cast<long>(*it - 1));
                server.Send("+OK bye\r\n");
            }
            deleted.clear();
            utf8Mode = false;
            server.Close();
        } else {
            server.Send("-ERR unknown\r\n");
        }
    }

    // The line of listAnswer that names message `n`.
    std::string ListAnswerLine(std::size_t n) const
    {
        for (std::size_t start = 0, end = 0; start < listAnswer.size(); start = end + 2) {
            end = listAnswer.find("\r\n", start);
            std::string line = listAnswer.substr(start, end + 2 - start);
            if (std::atoi(line.c_str()) == static_cast<int>(n))
                return line;
        }
        return std::to_string(n) + "\r\n";
    }

    void SendUidsOneByOne()
    {
        server.Send("+OK\r\n");
        server.SendFrom([this, n = std::size_t{0}]() mutable -> std::string {
            for (; n < mails.size(); ++n)
                if (!deleted.contains(n + 1)) {
                    ++n;
                    return std::to_string(n) + " " + uidOnWire(mails[n - 1].uid) + "\r\n";
                }
            if (n++ == mails.size())
                return ".\r\n";
            return {};
        });
    }

    static bool HasEightBitHeader(const std::string& text)
    {
        const std::string header = text.substr(0, text.find("\r\n\r\n"));
        return std::any_of(header.begin(), header.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }

    std::size_t ListedSize(std::size_t n) const
    {
        const auto size = listedSize.find(static_cast<int>(n));
        return size != listedSize.end() ? size->second : mails[n - 1].text.size();
    }

    // Sends `bytes` dripBytes at a time, every dripEvery ms of the loop's clock.
    void Drip(const std::string& bytes)
    {
        m_Dripping = bytes;
        m_nDripped = 0;
        m_Drip = platform::EventLoop::ForThisThread().StartTimer(
            dripEvery,
            [this] {
                if (m_nDripped >= m_Dripping.size())
                    return;
                server.Send(m_Dripping.substr(m_nDripped, dripBytes));
                m_nDripped += dripBytes;
                while (m_nDripped >= m_Dripping.size() && !m_AfterDrip.empty()) {
                    const std::string next = m_AfterDrip.front();
                    m_AfterDrip.erase(m_AfterDrip.begin());
                    Answer(next);
                }
            },
            dripEvery);
    }

    std::set<std::size_t> deleted; // numbers marked in this session
    bool utf8Mode = false;         // the client asked for UTF-8 mode in this session
    int m_nSession = 0;            // the connection of this session
    std::string m_Dripping;
    std::size_t m_nDripped = 0;
    std::vector<std::string> m_AfterDrip; // commands that came while a mail dripped
    int m_nRetrs = 0;                     // RETR commands of this session
    platform::Timer m_Close;              // ends the session (closeAfter)
    platform::Timer m_Drip;
};

class FakeImap {
public:
    explicit FakeImap(std::vector<FakeMail> initial, const std::string& greeting = "* OK IMAP4rev1 ready\r\n")
        : mails(std::move(initial)), server(greeting, [this](const std::string& c) { Answer(c); })
    {
        server.afterBatch = [this] {
            server.Send(std::exchange(heldAnswers, {}));
            server.Send(std::exchange(heldCompletions, {}));
        };
    }

    std::vector<FakeMail> mails;
    // Sent before every answer: lines that answer nothing asked.
    std::string unsolicited;
    bool refuseSearch = false;
    std::string existsCount;          // replaces the number of mails in the EXISTS line when set
    std::string searchAnswer;         // replaces the numbers of the SEARCH answer when set
    bool omitSize = false;            // FETCH (UID RFC822.SIZE) answers without the size
    std::size_t stallIn = 0;          // message whose literal stops half way
    platform::Millis resumeAfter = 0; // 0: never resumes
    std::size_t cutIn = 0;            // message half way through which the connection closes
    std::size_t refuseIn = 0;         // message whose body fetch is refused
    std::set<std::string> refuseUids; // mails whose body fetch is refused every time
    // Per message number: the literal's byte count in place of the text's
    // size (smaller: the rest of the text follows the literal as stray text).
    std::map<std::size_t, std::size_t> literalSize;
    // Body fetches that arrive together run side by side, as Dovecot runs
    // them: their completions follow the last of their answers.
    bool lateCompletions = false;
    // Body fetches that arrive together are answered last first, their
    // completions after the answers (IMAP allows any order; Dovecot over TLS
    // does this now and then).
    bool reverseBodies = false;
    platform::Millis roundTrip = 0; // the answers to commands sent alone come this much later
    // Per command verb: the completion (after the tag) that refuses it.
    std::map<std::string, std::string> refusals;
    ScriptedMailServer server;

private:
    void Answer(const std::string& command)
    {
        const std::size_t blank = command.find(' ');
        const std::string tag = command.substr(0, blank);
        const std::string rest = command.substr(blank + 1);
        const std::string ok = tag + " OK done\r\n";
        if (const auto refusal = refusals.find(rest.substr(0, rest.find(' '))); refusal != refusals.end())
            return server.Send(tag + " " + refusal->second + "\r\n");
        std::string out = unsolicited;
        if (roundTrip > 0 && (rest.starts_with("LOGIN") || rest.starts_with("SELECT") || rest.starts_with("SEARCH") ||
                              rest.ends_with("(UID RFC822.SIZE)")))
            server.Stall(roundTrip, ""); // the answer below waits behind it
        if (rest.starts_with("LOGIN") || rest.starts_with("SELECT")) {
            out += "* " + (existsCount.empty() ? std::to_string(mails.size()) : existsCount) + " EXISTS\r\n";
        } else if (rest.starts_with("SEARCH")) {
            if (refuseSearch)
                return server.Send(tag + " BAD not here\r\n");
            out += "* SEARCH" + searchAnswer;
            for (std::size_t i = 0; i < mails.size() && searchAnswer.empty(); ++i)
                if (!deleted.contains(i + 1))
                    out += " " + std::to_string(i + 1);
            out += "\r\n";
        } else if (rest.find("(UID RFC822.SIZE)") != std::string::npos) {
            for (const std::size_t n : CommandSet(rest)) {
                if (n > mails.size()) // past the mails, when the EXISTS count says more: empty ones
                    out += "* " + std::to_string(n) + " FETCH (UID ghost" + std::to_string(n) + " RFC822.SIZE 0)\r\n";
                else
                    out += "* " + std::to_string(n) + " FETCH (UID " + mails[n - 1].uid +
                           (omitSize ? "" : " RFC822.SIZE " + std::to_string(mails[n - 1].text.size())) + ")\r\n";
            }
        } else if (rest.find("(BODY.PEEK[])") != std::string::npos) {
            const std::size_t n = std::stoul(rest.substr(6));
            if (n == refuseIn || refuseUids.contains(mails[n - 1].uid))
                return server.Send(out + tag + " NO cannot read it now\r\n");
            const std::string& text = mails[n - 1].text;
            const std::size_t count = literalSize.contains(n) ? literalSize.at(n) : text.size();
            out += "* " + std::to_string(n) + " FETCH (BODY[] {" + std::to_string(count) + "}\r\n" + text +
                   " FLAGS (\\Recent))\r\n";
            if (n == stallIn || n == cutIn) {
                const std::size_t half = out.size() - text.size() / 2;
                server.Send(out.substr(0, half));
                if (n == cutIn)
                    return server.Close();
                server.Stall(resumeAfter, out.substr(half) + ok);
                return;
            }
            if (reverseBodies) {
                heldAnswers.insert(0, out);
                heldCompletions += ok;
                return;
            }
            if (lateCompletions) {
                heldCompletions += ok;
                return server.Send(out);
            }
        } else if (rest.starts_with("STORE")) {
            for (const std::size_t n : CommandSet(rest)) {
                deleted.insert(n);
                out += "* " + std::to_string(n) + " FETCH (FLAGS (\\Seen \\Deleted))\r\n";
            }
        } else if (rest.starts_with("EXPUNGE")) {
            for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) {
                mails.erase(mails.begin() + static_cast<long>(*it - 1));
                out += "* " + std::to_string(*it) + " EXPUNGE\r\n";
            }
            deleted.clear();
        } else if (rest.starts_with("LOGOUT")) {
            server.Send("* BYE\r\n" + ok);
            server.Close();
            return;
        }
        server.Send(out + ok);
    }

    std::set<std::size_t> deleted;
    std::string heldAnswers;
    std::string heldCompletions;
};
