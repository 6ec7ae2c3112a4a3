#include "common/ktFTPClient.h"

#include "common/ktException.h"
#include "common/ktFTPDataChannel.h"
#include "common/ktFormat.h"
#include "common/ktSocket.h"
#include "common/ktText.h"
#include "common/ktTimeout.h"
#include "platform/files/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kDefaultPort = 21;
// Bytes moved per step of a transfer.
constexpr std::size_t kBlockSize = 4096;
constexpr int kReplyPreliminary = 1;
constexpr int kReplyCompleted = 2;
constexpr int kReplyIntermediate = 3;

// The commands of the logon sequences.
enum class LogonCommand {
    User,                 // USER user
    Pass,                 // PASS password
    Acct,                 // ACCT account
    FirewallUser,         // USER firewall-user
    FirewallPass,         // PASS firewall-password
    Site,                 // SITE host
    UserAtHost,           // USER user@host
    Open,                 // OPEN host
    FirewallUserAtHost,   // USER firewall-user@host
    UserAtHostFirewall,   // USER user@host firewall-user
    UserAtFirewallAtHost, // USER user@firewall-user@host
    PassAtFirewallPass,   // PASS password@firewall-password
};

// Where a logon step leads after a reply of class 2 or 3: the index of the
// next step, or one of these.
constexpr int kLoggedOn = -2;
constexpr int kFailed = -1;

struct LogonStep {
    LogonCommand command;
    int onCompleted;
    int onIntermediate;
};

using C = LogonCommand;
// One sequence per logon type; a sequence ends by reaching kLoggedOn or kFailed.
const std::array<std::vector<LogonStep>, ktFTPClient::kLogonTypes> kLogonSequences = {{
    // 0: the server directly
    {{C::User, kLoggedOn, 1}, {C::Pass, kLoggedOn, 2}, {C::Acct, kLoggedOn, kFailed}},
    // 1: firewall logon, then SITE host
    {{C::FirewallUser, 2, 1},
     {C::FirewallPass, 2, kFailed},
     {C::Site, kFailed, 3},
     {C::User, kLoggedOn, 4},
     {C::Pass, kLoggedOn, 5},
     {C::Acct, kLoggedOn, kFailed}},
    // 2: firewall logon, then USER user@host
    {{C::FirewallUser, 2, 1},
     {C::FirewallPass, 2, kFailed},
     {C::UserAtHost, kLoggedOn, 3},
     {C::Pass, kLoggedOn, 4},
     {C::Acct, kLoggedOn, kFailed}},
    // 3: OPEN host
    {{C::Open, 1, 1}, {C::User, kLoggedOn, 2}, {C::Pass, kLoggedOn, 3}, {C::Acct, kLoggedOn, kFailed}},
    // 4: firewall logon, then the server's logon
    {{C::FirewallUser, 2, 1},
     {C::FirewallPass, 2, kFailed},
     {C::User, kLoggedOn, 3},
     {C::Pass, kLoggedOn, 4},
     {C::Acct, kLoggedOn, kFailed}},
    // 5: USER user@host
    {{C::UserAtHost, kLoggedOn, 1}, {C::Pass, kLoggedOn, 2}, {C::Acct, kLoggedOn, kFailed}},
    // 6: USER firewall-user@host
    {{C::FirewallUserAtHost, 2, 1},
     {C::FirewallPass, 2, kFailed},
     {C::User, kLoggedOn, 3},
     {C::Pass, kLoggedOn, 4},
     {C::Acct, kLoggedOn, kFailed}},
    // 7: USER user@host firewall-user
    {{C::UserAtHostFirewall, kFailed, 1}, {C::Pass, kLoggedOn, 2}, {C::Acct, kLoggedOn, kFailed}},
    // 8: USER user@firewall-user@host, PASS password@firewall-password
    {{C::UserAtFirewallAtHost, kLoggedOn, 1}, {C::PassAtFirewallPass, kLoggedOn, 2}, {C::Acct, kLoggedOn, kFailed}},
}};

struct LogonTexts {
    const std::string& user;
    const std::string& password;
    const std::string& account;
    const std::string& firewallUser;
    const std::string& firewallPassword;
    const std::string& host; // with ":port" when the server's port is not 21
};

std::string CommandText(LogonCommand command, const LogonTexts& t)
{
    switch (command) {
    case C::User:
        return "USER " + t.user;
    case C::Pass:
        return "PASS " + t.password;
    case C::Acct:
        return "ACCT " + t.account;
    case C::FirewallUser:
        return "USER " + t.firewallUser;
    case C::FirewallPass:
        return "PASS " + t.firewallPassword;
    case C::Site:
        return "SITE " + t.host;
    case C::UserAtHost:
        return "USER " + t.user + "@" + t.host;
    case C::Open:
        return "OPEN " + t.host;
    case C::FirewallUserAtHost:
        return "USER " + t.firewallUser + "@" + t.host;
    case C::UserAtHostFirewall:
        return "USER " + t.user + "@" + t.host + " " + t.firewallUser;
    case C::UserAtFirewallAtHost:
        return "USER " + t.user + "@" + t.firewallUser + "@" + t.host;
    case C::PassAtFirewallPass:
        return "PASS " + t.password + "@" + t.firewallPassword;
    }
    return {};
}

// The code of a reply's first or last line: three digits, then the end of the
// line, a blank or (on the first line of a multi-line reply) a hyphen.
std::optional<int> ReplyCode(std::string_view line)
{
    if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return std::nullopt;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Whether `line` closes the multi-line reply of `code`: the same code, then a blank.
bool ClosesReply(std::string_view line, int code)
{
    return line.size() >= 4 && line[3] == ' ' && ReplyCode(line) == code;
}

std::optional<unsigned> ByteValue(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 255)
        return std::nullopt;
    return value;
}

// The data port of a PASV reply such as "227 Entering Passive Mode
// (10,0,0,1,19,137)". The address in it is not used: data goes only to the
// server the control connection talks to.
std::optional<unsigned> PassivePort(const std::string& reply)
{
    const std::size_t open = reply.find('(');
    const std::size_t close = reply.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    const std::string_view inside = std::string_view(reply).substr(open + 1, close - open - 1);
    const std::size_t last = inside.rfind(',');
    if (last == std::string_view::npos || last == 0)
        return std::nullopt;
    const std::size_t before = inside.rfind(',', last - 1);
    if (before == std::string_view::npos)
        return std::nullopt;
    const auto high = ByteValue(inside.substr(before + 1, last - before - 1));
    const auto low = ByteValue(inside.substr(last + 1));
    if (!high || !low)
        return std::nullopt;
    return *high * 256 + *low;
}

// The size a server announces in its reply to RETR, as in "150 Opening BINARY
// mode data connection for f (1234 bytes)"; nothing when it gives none.
std::optional<unsigned long long> AnnouncedSize(const std::string& reply)
{
    const std::size_t open = reply.rfind('(');
    if (open == std::string::npos)
        return std::nullopt;
    const char* first = reply.data() + open + 1;
    const char* last = reply.data() + reply.size();
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first)
        return std::nullopt;
    const std::string_view rest(end, static_cast<std::size_t>(last - end));
    if (FindNoCase(rest, " bytes)") != 0)
        return std::nullopt;
    return value;
}

void StripLineEnd(std::string& line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
}

} // namespace

ktFTPClient::ktFTPClient() = default;

ktFTPClient::~ktFTPClient()
{
    CloseControlChannel();
}

bool ktFTPClient::Fail(TextId textId)
{
    m_ReplyText = FormatResourceString(textId);
    return false;
}

long long ktFTPClient::TimeoutMs() const
{
    return static_cast<long long>(m_nTimeout) * 1000;
}

long long ktFTPClient::ReplyDeadlineMs() const
{
    return static_cast<long long>(std::max(kMinReplySeconds, m_nTimeout)) * 1000;
}

long long ktFTPClient::TransferDeadlineMs() const
{
    return static_cast<long long>(std::max(kMinTransferSeconds, m_nTimeout)) * 1000;
}

bool ktFTPClient::OpenControlChannel(const std::string& host, int port)
{
    Fail(TextId::FtpCreateSocket);
    m_pControl = std::make_unique<ktSocket>();
    m_pControl->m_pSink = m_pSink;
    m_pControl->m_nTimeout = m_nTimeout;
    if (!m_pControl->Create())
        return false;
    Fail(TextId::FtpConnect);
    try {
        if (port < 0 || !m_pControl->Connect(host, static_cast<unsigned>(port)))
            return false;
    } catch (const ktException&) {
        return false;
    }
    Fail(TextId::FtpCreateSocket);
    return true;
}

void ktFTPClient::CloseControlChannel()
{
    if (m_pControl)
        m_pControl->Close();
    m_pControl.reset();
}

bool ktFTPClient::WriteCommand(const std::string& command)
{
    Fail(TextId::FtpNetworkError);
    if (!m_pControl)
        return false;
    // A line break would let a name smuggle in a command of its own.
    if (command.find_first_of("\r\n") != std::string::npos)
        return Fail(TextId::LineBreakInCredentials);
    try {
        return m_pControl->WriteLine(command + "\r\n") >= 0;
    } catch (const ktException&) {
        return false;
    }
}

bool ktFTPClient::ReadReplyLine()
{
    std::string line;
    try {
        if (m_pControl)
            line = m_pControl->ReadLine();
    } catch (const ktLineTooLong& e) {
        // A line beyond the socket's limit is reported as such; every other
        // failure to read is a network error.
        m_ReplyText = e.GetText();
        return false;
    } catch (const ktException&) {
        line.clear();
    }
    // Without its line end the text is what was left when the connection
    // closed or the wait ran out: no reply.
    if (line.empty() || (line.back() != '\n' && line.back() != '\r'))
        return Fail(TextId::FtpNetworkError);
    StripLineEnd(line);
    m_ReplyText = line;
    return true;
}

bool ktFTPClient::ReadReply()
{
    m_nReplyClass = 0;
    if (!ReadReplyLine())
        return false;
    // An empty or unreadable line is no reply: a class left from an earlier
    // reply must never answer for it.
    const std::optional<int> code = ReplyCode(m_ReplyText);
    if (!code)
        return Fail(TextId::BadReply);
    if (m_ReplyText.size() > 3 && m_ReplyText[3] == '-') {
        ktTimeout deadline;
        deadline.Start(ReplyDeadlineMs());
        std::size_t lines = 1;
        do {
            if (lines == kMaxReplyLines)
                return Fail(TextId::ReplyTooLong);
            if (deadline.IsExpired())
                return Fail(TextId::TimeoutMessage);
            if (!ReadReplyLine())
                return false;
            ++lines;
        } while (!ClosesReply(m_ReplyText, *code));
    }
    m_nReplyClass = *code / 100;
    return true;
}

bool ktFTPClient::SendCommand(const std::string& command)
{
    if (!command.empty() && !WriteCommand(command))
        return false;
    return ReadReply() && m_nReplyClass == kReplyCompleted;
}

bool ktFTPClient::LogOn(const std::string& host, int port, const std::string& user, const std::string& password,
                        const std::string& account, const std::string& firewallHost, const std::string& firewallUser,
                        const std::string& firewallPassword, int firewallPort, int logonType)
{
    if (logonType < 0 || logonType >= kLogonTypes)
        return false;
    CloseControlChannel();
    const bool direct = logonType == 0;
    const std::string hostText = port == kDefaultPort ? host : host + ":" + std::to_string(port);
    if (!OpenControlChannel(direct ? host : firewallHost, direct ? port : firewallPort))
        return false;
    if (!SendCommand({}))
        return false;

    const LogonTexts texts{user, password, account, firewallUser, firewallPassword, hostText};
    const std::vector<LogonStep>& sequence = kLogonSequences[static_cast<std::size_t>(logonType)];
    int step = 0;
    while (step >= 0) {
        const LogonStep& current = sequence[static_cast<std::size_t>(step)];
        if (!WriteCommand(CommandText(current.command, texts)) || !ReadReply())
            return false;
        if (m_nReplyClass == kReplyCompleted)
            step = current.onCompleted;
        else if (m_nReplyClass == kReplyIntermediate)
            step = current.onIntermediate;
        else
            return false;
    }
    return step == kLoggedOn || Fail(TextId::FtpLogonFailed);
}

void ktFTPClient::LogOff()
{
    if (!m_pControl)
        return;
    WriteCommand("QUIT");
    CloseControlChannel();
}

std::string ktFTPClient::ServerAddress() const
{
    std::string address;
    unsigned port = 0;
    if (m_pControl)
        m_pControl->GetPeerName(address, port);
    return address;
}

bool ktFTPClient::PrepareActive(ktFTPDataChannel& channel)
{
    Fail(TextId::FtpNetworkError);
    std::string address;
    unsigned controlPort = 0;
    if (!m_pControl || !m_pControl->GetSockName(address, controlPort))
        return false;
    ReplaceChar(address, '.', ',');
    unsigned port = 0;
    if (!channel.Listen(port)) {
        m_ReplyText = channel.FailureText();
        return false;
    }
    return SendCommand("PORT " + address + "," + std::to_string(port / 256) + "," + std::to_string(port % 256));
}

bool ktFTPClient::EnterPassive(unsigned& port)
{
    if (!SendCommand("PASV"))
        return false;
    const std::optional<unsigned> parsed = PassivePort(m_ReplyText);
    if (!parsed)
        return false;
    port = *parsed;
    return true;
}

bool ktFTPClient::OpenData(ktFTPDataChannel& channel, bool passive)
{
    if (!ReadReply() || m_nReplyClass != kReplyPreliminary)
        return false;
    if (passive ? channel.WaitConnected() : channel.Accept())
        return true;
    m_ReplyText = channel.FailureText();
    return false;
}

bool ktFTPClient::CopyDownload(ktFTPDataChannel& channel, int file, unsigned long long& received)
{
    char buffer[kBlockSize];
    for (;;) {
        const long got = channel.Receive(buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            m_ReplyText = channel.FailureText();
            return false;
        }
        if (!platform::WriteAll(file, std::string_view(buffer, static_cast<std::size_t>(got))))
            return Fail(TextId::FtpFileError);
        received += static_cast<unsigned long long>(got);
    }
}

bool ktFTPClient::CopyUpload(ktFTPDataChannel& channel, int file)
{
    char buffer[kBlockSize];
    for (;;) {
        const ssize_t got = read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Fail(TextId::FtpFileError);
        if (got == 0)
            return true;
        if (!channel.SendAll(buffer, static_cast<std::size_t>(got))) {
            m_ReplyText = channel.FailureText();
            return false;
        }
    }
}

bool ktFTPClient::TransferFile(const std::string& remoteFile, const std::string& localFile, bool passive, bool download)
{
    if (!download) {
        const platform::UniqueFd file(open(localFile.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.Valid())
            return Fail(TextId::FtpOpenLocalFile);
        return Transfer(remoteFile, file.Get(), passive, false);
    }
    // The download goes to a name beside the local file, which it replaces only
    // once complete: a refused or broken transfer leaves the old file whole.
    const std::string partial = localFile + kPartialSuffix;
    platform::UniqueFd file(open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.Valid())
        return Fail(TextId::FtpOpenLocalFile);
    bool done = Transfer(remoteFile, file.Get(), passive, true);
    if (done &&
        (fsync(file.Get()) != 0 || close(file.Release()) != 0 || rename(partial.c_str(), localFile.c_str()) != 0))
        done = Fail(TextId::FtpFileError);
    if (!done)
        unlink(partial.c_str());
    return done;
}

bool ktFTPClient::Transfer(const std::string& remoteFile, int file, bool passive, bool download)
{
    if (!SendCommand("TYPE I"))
        return false;

    ktFTPDataChannel channel(ServerAddress(), TimeoutMs(), TransferDeadlineMs(), m_pSink);
    unsigned passivePort = 0;
    if (passive ? !EnterPassive(passivePort) : !PrepareActive(channel))
        return false;
    if (!WriteCommand((download ? "RETR " : "STOR ") + remoteFile))
        return false;
    if (passive && !channel.StartConnect(passivePort)) {
        m_ReplyText = channel.FailureText();
        return false;
    }
    if (!OpenData(channel, passive))
        return false;
    // 0 when the server announced no size.
    const unsigned long long announced = download ? AnnouncedSize(m_ReplyText).value_or(0) : 0;

    unsigned long long received = 0;
    if (download ? !CopyDownload(channel, file, received) : !CopyUpload(channel, file))
        return false;
    channel.Close();
    if (!SendCommand({}))
        return false;
    // The server's confirmation does not make up for bytes that never came.
    if (received < announced) {
        m_ReplyText = FormatResourceString(TextId::TransferIncomplete, received, announced);
        return false;
    }
    return true;
}

bool ktFTPClient::GetList(std::vector<cFTPListEntry>& entries)
{
    ktFTPDataChannel channel(ServerAddress(), TimeoutMs(), TransferDeadlineMs(), m_pSink);
    if (!PrepareActive(channel) || !WriteCommand("LIST") || !OpenData(channel, false))
        return false;

    std::string listing;
    char buffer[kBlockSize];
    for (;;) {
        const long got = channel.Receive(buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            m_ReplyText = channel.FailureText();
            return false;
        }
        if (listing.size() + static_cast<std::size_t>(got) > kMaxListingBytes)
            return Fail(TextId::ListingTooLong);
        listing.append(buffer, static_cast<std::size_t>(got));
    }
    channel.Close();
    if (!SendCommand({}))
        return false;
    ParseFTPListing(listing, entries, std::time(nullptr));
    return true;
}
