#include "tests/peers/SlapdPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr auto kStartPoll = std::chrono::milliseconds(20);
constexpr int kStartPolls = 500; // 10 s for slapd to come up

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Runs a program with its output into `log`; returns its pid or -1.
pid_t Spawn(std::vector<std::string> args, const std::string& log)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string PercentEncodePath(const std::string& path)
{
    std::string out;
    for (const char c : path)
        out += c == '/' ? std::string("%2F") : std::string(1, c);
    return out;
}

} // namespace

std::string MailDirectorySchema()
{
    return "attributetype ( 1.3.6.1.4.1.32473.7.1.1 NAME 'proxyAddresses'\n"
           "  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch\n"
           "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n"
           "attributetype ( 1.3.6.1.4.1.32473.7.1.2 NAME 'msExchMailboxGuid'\n"
           "  EQUALITY octetStringMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 SINGLE-VALUE )\n"
           "attributetype ( 1.3.6.1.4.1.32473.7.1.3 NAME 'defaultNamingContext'\n"
           "  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )\n"
           "objectclass ( 1.3.6.1.4.1.32473.7.2.1 NAME 'mailRecipient' SUP top AUXILIARY\n"
           "  MAY ( proxyAddresses $ msExchMailboxGuid ) )\n";
}

int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

SlapdPeer::SlapdPeer(SlapdSetup setup) : setup_(std::move(setup)) {}

SlapdPeer::~SlapdPeer()
{
    Stop();
}

std::string SlapdPeer::Uri() const
{
    return "ldap://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string SlapdPeer::SocketUri() const
{
    return "ldapi://" + PercentEncodePath(folder_ / "ldapi");
}

std::string SlapdPeer::Prepare()
{
    const std::string dir = folder_.Path().string();
    std::filesystem::create_directory(folder_.Path() / "db");
    std::string conf = "include /etc/ldap/schema/core.schema\n"
                       "include " +
                       dir +
                       "/test.schema\n"
                       "pidfile " +
                       dir +
                       "/slapd.pid\n"
                       "argsfile " +
                       dir +
                       "/slapd.args\n"
                       "modulepath /usr/lib/ldap\n"
                       "moduleload back_mdb\n";
    if (!setup_.rootDse.empty())
        conf += "rootDSE " + dir + "/rootdse.ldif\n";
    conf += setup_.access;
    conf += "\ndatabase mdb\n"
            "suffix \"" +
            setup_.suffix +
            "\"\n"
            "directory " +
            dir + "/db\n";
    if (!WriteFile(dir + "/test.schema", setup_.schema) || !WriteFile(dir + "/rootdse.ldif", setup_.rootDse) ||
        !WriteFile(dir + "/data.ldif", setup_.data) || !WriteFile(dir + "/slapd.conf", conf))
        return "cannot write the slapd files in " + dir;

    const pid_t load =
        Spawn({"/usr/sbin/slapadd", "-f", dir + "/slapd.conf", "-l", dir + "/data.ldif"}, dir + "/slapadd.log");
    int status = 0;
    if (load < 0 || waitpid(load, &status, 0) != load || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "slapadd failed, see " + dir + "/slapadd.log";
    port_ = FreeLoopbackPort();
    return port_ > 0 ? std::string() : "no free loopback port";
}

std::string SlapdPeer::Start()
{
    if (!prepared_) {
        if (auto error = Prepare(); !error.empty())
            return error;
        prepared_ = true;
    }
    const std::string dir = folder_.Path().string();
    // "-d 0" keeps slapd in the foreground as our child, so we can stop it.
    pid_ = Spawn({"/usr/sbin/slapd", "-d", "0", "-h", Uri() + " " + SocketUri(), "-f", dir + "/slapd.conf"},
                 dir + "/slapd.log");
    if (pid_ < 0)
        return "cannot start slapd";
    for (int i = 0; i < kStartPolls; ++i) {
        if (Accepts(port_) && std::filesystem::exists(folder_.Path() / "ldapi"))
            return {};
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "slapd exited, see " + dir + "/slapd.log";
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    Stop();
    return "slapd did not come up, see " + dir + "/slapd.log";
}

void SlapdPeer::Stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
