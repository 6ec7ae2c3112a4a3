/*
 * Runs a private Dovecot IMAP and POP3 server, plus a submission service when a relay port is
 * given, out of a temporary folder for tests. The constructor chooses the accounts, makes a test
 * CA and a server certificate with openssl, creates the mail folder and writes an empty users
 * file. AddUser, PutMessage and RebuildInbox then shape Maildirs directly on disk, and Messages
 * reads them back. Start writes dovecot.conf with freshly picked loopback ports and launches the
 * daemon. Stop signals the master process found through its pid file, so Start must have succeeded
 * before Stop does anything.
 */
#include "tests/peers/DovecotPeer.h"

#include "tests/support/Process.h"
#include "tests/support/TestFiles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDovecotProgram = "/usr/sbin/dovecot";
constexpr int kStartAttempts = 5;                         // another process may take a picked port first
constexpr auto kStartDeadline = std::chrono::seconds(10); // until all ports accept connections
constexpr auto kStopDeadline = std::chrono::seconds(10);  // until the master has exited after SIGTERM
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr int kCertificateDays = 30;

void WriteFile(const fs::path& path, std::string_view bytes, mode_t mode)
{
    // The file is truncated, and the mode is set afterwards with chmod, so the final mode does not
    // depend on the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream is checked after close, so an open failure, a write failure or a failed final
    // flush all raise the same error.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    if (chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set the mode of " + path.string() + ": " + std::strerror(errno));
}

void Chown(const fs::path& path, uid_t uid, gid_t gid)
{
    // Without root the call is skipped and files keep the current user as owner, which matches the
    // single account the constructor picks in that case.
    if (geteuid() == 0 && lchown(path.c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot change the owner of " + path.string() + ": " + std::strerror(errno));
}

// Standard Base64 with '=' padding; empty input gives an empty string. For example, "ab" makes the
// group 0x616200, which yields "YWI=".
std::string Base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// Counts only ASCII letters and digits as alphanumeric, and returns true for empty text.
bool AllOf(std::string_view text, std::string_view extraChars)
{
    for (char c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && extraChars.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// User and mailbox names become file names.
void CheckName(const std::string& what, const std::string& name)
{
    // Rejecting a leading dot, any "..", and every character outside the list (so also '/') keeps
    // a name inside its folder. For example, "../x" and ".Sent" are refused.
    if (name.empty() || name.front() == '.' || name.find("..") != std::string::npos || !AllOf(name, "._-@+"))
        throw std::invalid_argument("unusable " + what + " name \"" + name + "\"");
}

bool IsIpAddress(const std::string& host)
{
    // An in6_addr is large enough to take the result of either family.
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

struct passwd* FindAccount(const char* name)
{
    struct passwd* entry = getpwnam(name);
    if (entry == nullptr)
        throw std::runtime_error(std::string("the account \"") + name + "\" is missing (is dovecot-core installed?)");
    return entry;
}

std::string GroupName(gid_t gid)
{
    struct group* entry = getgrgid(gid);
    if (entry == nullptr)
        throw std::runtime_error("group " + std::to_string(gid) + " has no entry");
    return entry->gr_name;
}

// A process that has exited but whose parent (init, for a daemon) has not
// reaped it yet counts as gone.
bool ProcessGone(pid_t pid)
{
    // Signal 0 only probes for the process. ESRCH means it no longer exists; any other failure,
    // such as EPERM, counts as still present.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    // The command name in /proc/PID/stat sits in parentheses and may itself contain ')', so the
    // state letter is read two characters after the last ')'. For example, in "123 (dovecot) Z 1",
    // that letter is 'Z'. An empty read means the entry vanished between the two checks.
    std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return stat.empty() || (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z');
}

bool WaitUntilGone(pid_t pid, std::chrono::steady_clock::duration limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The check runs before the deadline test, so a process that is already gone returns true at
    // once, even with a zero limit.
    while (!ProcessGone(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

} // namespace

DovecotPeer::DovecotPeer(const DovecotOptions& options) : submissionRelayPort_(options.submissionRelayPort)
{
    // Dovecot's own accounts need to reach the files below the folder.
    if (chmod(folder_.Path().c_str(), 0755) != 0)
        throw std::runtime_error("cannot open up " + folder_.Path().string());

    // As root, three distinct system accounts are looked up, and a missing one throws.
    if (geteuid() == 0) {
        auto account = [](const char* name) {
            struct passwd* entry = FindAccount(name);
            return Account{name, entry->pw_uid, entry->pw_gid};
        };
        mail_ = account("mail");
        internal_ = account("dovecot");
        login_ = account("dovenull");
    } else {
        struct passwd* self = getpwuid(geteuid());
        if (self == nullptr)
            throw std::runtime_error("the current user has no account entry");
        // Without root, Dovecot cannot switch users, so all three roles are the current user.
        mail_ = internal_ = login_ = Account{self->pw_name, self->pw_uid, self->pw_gid};
    }

    // The tls folder must exist before the openssl runs write into it. The mail folder is private
    // to the mail account, and the empty users file lets Dovecot start before any user is added.
    fs::create_directory(folder_.Path() / "tls");
    MakeCertificates(options.certificateHost);
    fs::create_directory(folder_.Path() / "mail");
    fs::permissions(folder_.Path() / "mail", fs::perms::owner_all);
    OwnByMail(folder_.Path() / "mail");
    WriteUsers();
}

DovecotPeer::~DovecotPeer()
{
    // Stop throws when the pid file is unreadable or the master had to be killed, and a destructor
    // must not let that escape.
    try {
        Stop();
    } catch (const std::exception&) {
        // Nothing more to do: the folder goes anyway.
    }
}

void DovecotPeer::MakeCertificates(const std::string& host)
{
    // The host goes into the certificate subject and the extension file, so only letters, digits,
    // '.', '-' and ':' (for IPv6) are accepted. An empty host means localhost.
    if (!host.empty() && !AllOf(host, ".-:"))
        throw std::invalid_argument("unusable certificate host name \"" + host + "\"");
    const fs::path tls = folder_.Path() / "tls";
    const std::string output = (tls / "openssl.out").string();
    const std::string days = std::to_string(kCertificateDays);
    // "-nodes" leaves the keys unencrypted, so Dovecot can read them without a passphrase.
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

    // Three openssl runs are made in this order: a self-signed CA, then a server key with a
    // signing request, then the request signed by the CA with the extensions below. All of them
    // share one output file.
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ecKey.begin(), ecKey.end());
    ca.insert(ca.end(),
              {"-keyout", (tls / "ca.key").string(), "-out", CaFile(), "-days", days, "-subj", "/CN=Zelmor Test CA",
               "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    RunChecked(ca, output);

    const std::string subject = host.empty() ? "localhost" : host;
    std::vector<std::string> request = {"openssl", "req", "-new"};
    request.insert(request.end(), ecKey.begin(), ecKey.end());
    request.insert(request.end(), {"-keyout", (tls / "server.key").string(), "-out", (tls / "server.csr").string(),
                                   "-subj", "/CN=" + subject});
    RunChecked(request, output);

    // A literal address gets "IP:" and anything else "DNS:". For example, "::1" becomes "IP:::1"
    // and "mail.test" becomes "DNS:mail.test".
    auto altName = [](const std::string& name) { return (IsIpAddress(name) ? "IP:" : "DNS:") + name; };
    const std::string altNames = host.empty() ? "DNS:localhost,IP:127.0.0.1" : altName(host);
    WriteFile(tls / "server.ext",
              "basicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=" +
                  altNames + "\n",
              0600);
    RunChecked({"openssl", "x509", "-req", "-in", (tls / "server.csr").string(), "-CA", CaFile(), "-CAkey",
                (tls / "ca.key").string(), "-CAcreateserial", "-out", (tls / "server.crt").string(), "-days", days,
                "-extfile", (tls / "server.ext").string()},
               output);
}

void DovecotPeer::WriteConfig() const
{
    const std::string dir = folder_.Path().string();
    std::ostringstream c;
    // The submission protocol is enabled only with a relay port. base_dir under the folder is
    // where MasterPid later finds master.pid.
    c << "protocols = imap pop3" << (submissionRelayPort_ != 0 ? " submission" : "") << "\n"
      << "listen = 127.0.0.1\n"
      << "instance_name = dovecot-" << folder_.Path().filename().string() << "\n"
      << "base_dir = " << dir << "/run\n"
      << "state_dir = " << dir << "/state\n"
      << "log_path = " << LogFile() << "\n"
      << "default_internal_user = " << internal_.name << "\n"
      << "default_login_user = " << login_.name << "\n";
    // Without root, the internal group is named explicitly as the current user's group.
    if (geteuid() != 0)
        c << "default_internal_group = " << GroupName(internal_.gid) << "\n";
    // first_valid_uid and first_valid_gid equal the mail account's IDs, so that account passes
    // Dovecot's lowest-ID check. The static userdb gives every user the home mail/NAME, the same
    // path Maildir builds. The "<" before the certificate paths makes Dovecot read the file
    // contents.
    c << "mail_uid = " << mail_.uid << "\n"
      << "mail_gid = " << mail_.gid << "\n"
      << "first_valid_uid = " << mail_.uid << "\n"
      << "first_valid_gid = " << mail_.gid << "\n"
      << "mail_location = maildir:~/Maildir\n"
      << "disable_plaintext_auth = no\n"
      << "auth_mechanisms = plain login\n"
      << "auth_verbose = yes\n"
      << "auth_failure_delay = 0\n" // refusals come at once; tests wait for nothing
      << "ssl = yes\n"
      << "ssl_cert = <" << dir << "/tls/server.crt\n"
      << "ssl_key = <" << dir << "/tls/server.key\n"
      << "passdb {\n  driver = passwd-file\n  args = " << dir << "/users\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << mail_.uid << " gid=" << mail_.gid << " home=" << dir
      << "/mail/%u\n}\n";
    // Each login service gets one plain listener and one TLS listener on the ports Start picked.
    auto service = [&](const char* name, const char* plain, std::uint16_t plainPort, const char* tls,
                       std::uint16_t tlsPort) {
        c << "service " << name << " {\n"
          << "  inet_listener " << plain << " {\n    port = " << plainPort << "\n  }\n"
          << "  inet_listener " << tls << " {\n    port = " << tlsPort << "\n    ssl = yes\n  }\n";
        if (geteuid() != 0)
            c << "  chroot =\n"; // only root may chroot
        c << "}\n";
    };
    service("pop3-login", "pop3", ports_.pop3, "pop3s", ports_.pop3s);
    service("imap-login", "imap", ports_.imap, "imaps", ports_.imaps);
    // The submission listener only exists when a relay port was given. Start leaves
    // ports_.submission at 0 otherwise.
    if (submissionRelayPort_ != 0) {
        c << "hostname = localhost\n"
          << "submission_relay_host = 127.0.0.1\n"
          << "submission_relay_port = " << submissionRelayPort_ << "\n"
          << "service submission-login {\n  inet_listener submission {\n    port = " << ports_.submission << "\n  }\n";
        if (geteuid() != 0)
            c << "  chroot =\n";
        c << "}\n";
    }
    // No growing delay for logins from an address after a failed one: tests
    // try wrong passwords on purpose.
    c << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n";
    if (geteuid() != 0)
        c << "  chroot =\n";
    c << "}\n";
    WriteFile(folder_.Path() / "dovecot.conf", c.str(), 0644);
}

void DovecotPeer::WriteUsers() const
{
    // The scheme's ".b64" suffix lets a password hold ':' and any other byte.
    std::string text;
    // Each line is NAME:{PLAIN.b64}PASSWORD followed by empty passwd fields. For example, user "u"
    // with password "pw" gives "u:{PLAIN.b64}cHc=::::::".
    for (const auto& [name, password] : users_)
        text += name + ":{PLAIN.b64}" + Base64(password) + "::::::\n";
    // Written beside and renamed, so the auth process never reads half a file.
    const fs::path fresh = folder_.Path() / "users.new";
    WriteFile(fresh, text, 0600);
    Chown(fresh, internal_.uid, internal_.gid);
    // The rename replaces the old users file in one step, since the new file sits in the same
    // folder.
    fs::rename(fresh, folder_.Path() / "users");
}

fs::path DovecotPeer::Maildir(const std::string& user) const
{
    return folder_.Path() / "mail" / user / "Maildir";
}

void DovecotPeer::OwnByMail(const fs::path& path) const
{
    Chown(path, mail_.uid, mail_.gid);
}

void DovecotPeer::AddUser(const std::string& name, const std::string& password)
{
    CheckName("user", name);
    const fs::path home = folder_.Path() / "mail" / name;
    // create_directory does not fail on an existing folder. So adding a user again keeps that
    // user's mail and only replaces the password, while permissions and ownership are reapplied.
    for (const fs::path& dir :
         {home, Maildir(name), Maildir(name) / "cur", Maildir(name) / "new", Maildir(name) / "tmp"}) {
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all);
        OwnByMail(dir);
    }
    users_[name] = password;
    WriteUsers();
}

void DovecotPeer::RebuildInbox(const std::string& user)
{
    if (!users_.contains(user))
        throw std::invalid_argument("no mail user \"" + user + "\"");
    // Deletes messages, subfolders, index files and folders such as ".Name". Only files starting
    // with "dovecot-uidvalidity" survive.
    for (const auto& entry : fs::directory_iterator(Maildir(user))) {
        if (!entry.path().filename().string().starts_with("dovecot-uidvalidity"))
            fs::remove_all(entry.path());
    }
    // The three Maildir subfolders are recreated empty, with the same mode and owner as AddUser
    // gives them.
    for (const char* part : {"cur", "new", "tmp"}) {
        fs::create_directory(Maildir(user) / part);
        fs::permissions(Maildir(user) / part, fs::perms::owner_all);
        OwnByMail(Maildir(user) / part);
    }
}

void DovecotPeer::PutMessage(const std::string& user, const std::string& bytes)
{
    if (!users_.contains(user))
        throw std::invalid_argument("no mail user \"" + user + "\"");
    // Maildir delivery: write under tmp/, then rename into new/. The name
    // starts with the time and a counter so that file-name order is put order.
    char name[64];
    // The name has ten zero-padded digits of seconds, a six-digit counter and the process ID. For
    // example, time 12345, counter 7 and pid 4321 give "0000012345.Z000007P4321.zelmor". The
    // counter is per peer and is incremented before use, so the first message gets 1.
    std::snprintf(name, sizeof name, "%010lld.Z%06uP%d.zelmor", static_cast<long long>(time(nullptr)),
                  ++messageCounter_, static_cast<int>(getpid()));
    const fs::path staged = Maildir(user) / "tmp" / name;
    WriteFile(staged, bytes, 0600);
    // The file is owned by the mail account before it becomes visible in new/.
    OwnByMail(staged);
    fs::rename(staged, Maildir(user) / "new" / name);
}

std::vector<StoredMessage> DovecotPeer::Messages(const std::string& user, const std::string& mailbox) const
{
    if (!users_.contains(user))
        throw std::invalid_argument("no mail user \"" + user + "\"");
    fs::path dir = Maildir(user);
    if (mailbox != "INBOX") {
        CheckName("mailbox", mailbox);
        dir /= "." + mailbox; // folders are ".Name" below the Maildir
    }
    // The map is keyed by the file name up to ":2,", so results come back sorted by name, which is
    // put order for files from PutMessage. emplace never overwrites, so when a name appears in
    // both folders, the copy in new/ wins.
    std::map<std::string, StoredMessage> byName;
    for (const char* part : {"new", "cur"}) {
        std::error_code ec;
        // The error_code makes a missing folder yield nothing instead of throwing, so an unknown
        // mailbox gives an empty list.
        for (const auto& entry : fs::directory_iterator(dir / part, ec)) {
            if (!entry.is_regular_file())
                continue;
            std::string file = entry.path().filename().string();
            std::size_t info = file.find(":2,");
            // The second value is whatever follows ":2,", such as "S" for "x:2,S", or empty when a
            // file in new/ has no info part.
            StoredMessage message{ReadTextFile(entry.path()), info == std::string::npos ? "" : file.substr(info + 3)};
            byName.emplace(file.substr(0, info), std::move(message));
        }
    }
    std::vector<StoredMessage> messages;
    for (auto& [name, message] : byName)
        messages.push_back(std::move(message));
    return messages;
}

void DovecotPeer::Start()
{
    if (running_)
        throw std::logic_error("Dovecot is already running");
    const fs::path output = folder_.Path() / "dovecot.out";
    for (int attempt = 1;; ++attempt) {
        // Five ports are picked on every attempt, even when submission is off, and a port taken by
        // another process in the meantime leads to a retry with new ones.
        std::vector<std::uint16_t> ports = PickFreeLoopbackPorts(5);
        ports_ = {ports[0], ports[1], ports[2], ports[3], submissionRelayPort_ != 0 ? ports[4] : std::uint16_t{0}};
        WriteConfig();
        // The log file grows across attempts, so only the text this attempt appended is searched
        // for the port error.
        const std::size_t logStart = LogText().size();
        RunResult result =
            RunProgram({kDovecotProgram, "-c", (folder_.Path() / "dovecot.conf").string()}, output.string());
        std::string newLog = LogText().substr(logStart);
        if (result.exitCode == 0) {
            // Exit code 0 means the master has gone into the background. running_ is set before
            // the port wait so that Stop can shut it down if the wait fails.
            running_ = true;
            if (WaitForPorts())
                return;
            Stop();
            throw std::runtime_error("Dovecot did not open its ports in time; log:\n" + TailOf(LogText()));
        }
        bool portTaken = (result.output + newLog).find("Address already in use") != std::string::npos;
        // Only "Address already in use" causes a retry, and only for up to five attempts in total.
        // Any other failure throws at once.
        if (!portTaken || attempt == kStartAttempts)
            throw std::runtime_error("Dovecot did not start (exit " + std::to_string(result.exitCode) +
                                     "): " + result.output + "\nlog:\n" + TailOf(LogText()));
    }
}

bool DovecotPeer::WaitForPorts() const
{
    std::vector<std::uint16_t> ports = {ports_.pop3, ports_.imap, ports_.pop3s, ports_.imaps};
    if (ports_.submission != 0)
        ports.push_back(ports_.submission);
    // The predicate is always true because the launcher has already exited and there is no child
    // process left to watch.
    return WaitForLoopbackPorts(ports, kStartDeadline, [] { return true; });
}

pid_t DovecotPeer::MasterPid() const
{
    std::string text = ReadTextFile(folder_.Path() / "run" / "master.pid");
    pid_t pid = 0;
    // from_chars stops at the trailing newline. A missing, empty or non-numeric file gives 0.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return ec == std::errc() ? pid : 0;
}

void DovecotPeer::Stop()
{
    if (!running_)
        return;
    // running_ is cleared first, so that if anything below throws, the destructor's call to Stop
    // returns at once.
    running_ = false;
    // What `doveadm stop` does, minus its wait: doveadm waits until the
    // master's process entry is gone, which for a daemon whose parent is init
    // lasts until init reaps it (seconds, or forever under an init that never
    // reaps). Here an exited master counts as stopped.
    pid_t pid = MasterPid();
    if (pid <= 0)
        throw std::runtime_error("Dovecot's pid file is missing or unreadable; log:\n" + TailOf(LogText()));
    // ESRCH is accepted because a master that already exited is simply waited on.
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH)
        throw std::runtime_error(std::string("cannot signal Dovecot: ") + std::strerror(errno));
    if (WaitUntilGone(pid, kStopDeadline))
        return;
    // After SIGKILL, a second wait follows, but the call throws either way, to report the forced
    // stop.
    kill(pid, SIGKILL);
    WaitUntilGone(pid, kStopDeadline);
    throw std::runtime_error("Dovecot did not stop in time and was killed; log:\n" + TailOf(LogText()));
}

std::string DovecotPeer::CaFile() const
{
    return (folder_.Path() / "tls" / "ca.crt").string();
}

std::string DovecotPeer::CertificateFile() const
{
    return (folder_.Path() / "tls" / "server.crt").string();
}

std::string DovecotPeer::KeyFile() const
{
    return (folder_.Path() / "tls" / "server.key").string();
}

// This is the log_path given to Dovecot, so LogText reads the daemon's own log, not dovecot.out,
// which only holds the launcher's output.
std::string DovecotPeer::LogFile() const
{
    return (folder_.Path() / "dovecot.log").string();
}

std::string DovecotPeer::LogText() const
{
    return ReadTextFile(LogFile());
}
