// The floor of the whole-process benchmark: the least a client must do to move
// every mail of a POP3 or IMAP mailbox into an SMTP server and delete it on the
// mailbox. Retrievals go out up to kWindow ahead of their answers, each mail is
// sent on by SMTP (the envelope commands in one write) as soon as it is read,
// then all deletions go out in one write (their answers are short lines that
// the socket buffers hold). Nothing touches the disk,
// nothing of a mail is parsed beyond its end (IMAP literals are dot-stuffed
// for SMTP, which POP3 already did).
//
// Usage: bench_floor_mover pop3|imap MAILBOX_PORT SMTP_PORT USER PASSWORD RCPT
// Prints the number of mails moved. Plain connections to 127.0.0.1 only.
//
// Hostile input: none beyond a local test server; lines are bounded by
// kMaxLine, literal sizes are range-checked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kWindow = 16;
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kMaxLiteral = 512 * 1024 * 1024;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// A blocking loopback connection with a read buffer.
class Connection {
public:
    explicit Connection(int port)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_Fd < 0)
            Fail("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Fail("connect to port " + std::to_string(port));
        int on = 1;
        ::setsockopt(m_Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(m_Fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Write(std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t n = ::send(m_Fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                Fail("send");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The next line with its CR LF, valid until the next read.
    std::string_view Line()
    {
        for (;;) {
            const std::string_view pending = std::string_view(m_Buffer).substr(m_Start);
            if (const std::size_t end = pending.find('\n'); end != std::string_view::npos) {
                m_Start += end + 1;
                return pending.substr(0, end + 1);
            }
            if (m_Buffer.size() - m_Start > kMaxLine)
                Fail("line too long");
            Fill();
        }
    }

    // Exactly `count` bytes, appended to `out`.
    void Read(std::size_t count, std::string& out)
    {
        while (count > 0) {
            if (m_Start == m_Buffer.size())
                Fill();
            const std::size_t take = std::min(count, m_Buffer.size() - m_Start);
            out.append(m_Buffer, m_Start, take);
            m_Start += take;
            count -= take;
        }
    }

private:
    void Fill()
    {
        m_Buffer.erase(0, m_Start);
        m_Start = 0;
        const std::size_t used = m_Buffer.size();
        m_Buffer.resize(used + kReadBlock);
        const ssize_t n = ::recv(m_Fd, m_Buffer.data() + used, kReadBlock, 0);
        if (n <= 0)
            Fail("connection closed");
        m_Buffer.resize(used + static_cast<std::size_t>(n));
    }

    int m_Fd;
    std::string m_Buffer;
    std::size_t m_Start = 0;
};

bool Starts(std::string_view line, std::string_view prefix)
{
    return line.substr(0, prefix.size()) == prefix;
}

std::size_t Number(std::string_view text)
{
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        Fail("no number in " + std::string(text));
    return value;
}

class SmtpSender {
public:
    SmtpSender(int port, std::string_view rcpt) : m_Smtp(port)
    {
        Reply();
        m_Smtp.Write("EHLO floor\r\n");
        while (m_Smtp.Line()[3] == '-') {
        }
        m_Envelope = "MAIL FROM:<floor@provider.example>\r\nRCPT TO:<" + std::string(rcpt) + ">\r\nDATA\r\n";
    }
    ~SmtpSender()
    {
        try {
            m_Smtp.Write("QUIT\r\n");
            m_Smtp.Line();
        } catch (const std::exception&) {
        }
    }
    SmtpSender(const SmtpSender&) = delete;
    SmtpSender& operator=(const SmtpSender&) = delete;

    // `text` is dot-stuffed and ends with ".\r\n".
    void Send(std::string_view text)
    {
        m_Smtp.Write(m_Envelope);
        Reply();
        Reply();
        Reply();
        m_Smtp.Write(text);
        Reply();
    }

private:
    void Reply()
    {
        std::string_view line;
        do
            line = m_Smtp.Line();
        while (line.size() > 3 && line[3] == '-');
        if (line.empty() || (line[0] != '2' && line[0] != '3'))
            Fail("SMTP refused: " + std::string(line));
    }

    Connection m_Smtp;
    std::string m_Envelope;
};

// Sends command(n) for n = 1..count with up to `window` unanswered, calling
// answer(n) to read the answer of the oldest; the commands of one refill go
// out in one write.
template <typename Command, typename Answer>
void Pipeline(Connection& server, std::size_t count, std::size_t window, Command command, Answer answer)
{
    std::size_t sent = 0;
    std::string burst;
    for (std::size_t next = 1; next <= count; ++next) {
        burst.clear();
        while (sent < count && sent < next - 1 + window)
            burst += command(++sent);
        if (!burst.empty())
            server.Write(burst);
        answer(next);
    }
}

std::size_t MovePop3(Connection& pop, SmtpSender& smtp, std::string_view user, std::string_view password)
{
    pop.Line();
    pop.Write("USER " + std::string(user) + "\r\nPASS " + std::string(password) + "\r\nSTAT\r\n");
    pop.Line();
    if (!Starts(pop.Line(), "+OK"))
        Fail("login refused");
    const std::string_view stat = pop.Line();
    const std::size_t count = Number(stat.substr(4));
    std::string text;
    Pipeline(
        pop, count, kWindow, [](std::size_t n) { return "RETR " + std::to_string(n) + "\r\n"; },
        [&](std::size_t) {
            if (!Starts(pop.Line(), "+OK"))
                Fail("RETR refused");
            text.clear();
            for (std::string_view line = pop.Line(); line != ".\r\n"; line = pop.Line())
                text += line;
            text += ".\r\n";
            smtp.Send(text);
        });
    Pipeline(
        pop, count, count, [](std::size_t n) { return "DELE " + std::to_string(n) + "\r\n"; },
        [&](std::size_t) {
            if (!Starts(pop.Line(), "+OK"))
                Fail("DELE refused");
        });
    pop.Write("QUIT\r\n");
    pop.Line();
    return count;
}

std::string Tag(std::size_t n)
{
    return "A" + std::to_string(n) + " ";
}

// Reads untagged lines up to the tagged answer `tag`, which must be OK;
// `literal` takes the text of each literal announced on the way.
template <typename Literal> void ImapAnswer(Connection& imap, const std::string& tag, Literal literal)
{
    for (;;) {
        const std::string_view line = imap.Line();
        if (Starts(line, tag)) {
            if (!Starts(line.substr(tag.size()), "OK"))
                Fail("IMAP refused: " + std::string(line));
            return;
        }
        if (line.size() >= 4 && line.substr(line.size() - 3) == "}\r\n") {
            const std::size_t open = line.rfind('{');
            const std::size_t size = Number(line.substr(open + 1));
            if (size > kMaxLiteral)
                Fail("literal too large");
            literal(size);
        }
    }
}

std::size_t MoveImap(Connection& imap, SmtpSender& smtp, std::string_view user, std::string_view password)
{
    imap.Line();
    imap.Write("L1 LOGIN \"" + std::string(user) + "\" \"" + std::string(password) + "\"\r\nL2 SELECT INBOX\r\n");
    ImapAnswer(imap, "L1 ", [](std::size_t) {});
    std::size_t count = 0;
    for (std::string_view line = imap.Line(); !Starts(line, "L2 "); line = imap.Line())
        if (line.size() > 2 && line.find(" EXISTS") != std::string_view::npos)
            count = Number(line.substr(2));
    std::string text;
    std::string stuffed;
    Pipeline(
        imap, count, kWindow, [](std::size_t n) { return Tag(n) + "FETCH " + std::to_string(n) + " BODY.PEEK[]\r\n"; },
        [&](std::size_t n) {
            ImapAnswer(imap, Tag(n), [&](std::size_t size) {
                text.clear();
                imap.Read(size, text);
                // SMTP transparency: a line that starts with a dot gets one more.
                stuffed.clear();
                std::size_t start = 0;
                while (start < text.size()) {
                    std::size_t end = text.find('\n', start);
                    end = end == std::string::npos ? text.size() : end + 1;
                    if (text[start] == '.')
                        stuffed += '.';
                    stuffed.append(text, start, end - start);
                    start = end;
                }
                if (!stuffed.empty() && stuffed.back() != '\n')
                    stuffed += "\r\n";
                stuffed += ".\r\n";
                smtp.Send(stuffed);
            });
        });
    Pipeline(
        imap, count, count,
        [](std::size_t n) { return Tag(n) + "STORE " + std::to_string(n) + " +FLAGS.SILENT (\\Deleted)\r\n"; },
        [&](std::size_t n) { ImapAnswer(imap, Tag(n), [](std::size_t) {}); });
    imap.Write("E1 EXPUNGE\r\nE2 LOGOUT\r\n");
    ImapAnswer(imap, "E1 ", [](std::size_t) {});
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s pop3|imap MAILBOX_PORT SMTP_PORT USER PASSWORD RCPT\n", argv[0]);
        return 2;
    }
    try {
        const std::string_view protocol = argv[1];
        Connection mailbox(static_cast<int>(Number(argv[2])));
        SmtpSender smtp(static_cast<int>(Number(argv[3])), argv[6]);
        const std::size_t moved =
            protocol == "imap" ? MoveImap(mailbox, smtp, argv[4], argv[5]) : MovePop3(mailbox, smtp, argv[4], argv[5]);
        std::printf("%zu\n", moved);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor mover: %s\n", e.what());
        return 1;
    }
}
