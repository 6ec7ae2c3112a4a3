/*
 * Builds a slapd from files in its own temporary folder and runs it as a child process. The first
 * Start calls Prepare, which writes the schema, root DSE, data and slapd.conf, loads the data
 * offline with slapadd and picks the port. Later Starts skip Prepare, so a restarted server keeps
 * the same port, socket and data. Start returns an empty string on success, else a message naming
 * the log to read. Stop only stops the child, and the destructor calls it.
 */
#include "tests/peers/SlapdPeer.h"

#include "tests/support/Process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10); // for slapd to come up

// Truncates first, so a later call replaces the file; the result reflects any stream failure, seen
// through the flush.
bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Only '/' is encoded, so "/tmp/a/ldapi" becomes "%2Ftmp%2Fa%2Fldapi", the host part of an ldapi
// URI.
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
    // The includes and global lines come first, then setup_.access, then the one database section;
    // the access lines thus stand before "database mdb".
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
    // rootdse.ldif is written below in every case, but the config names it only when there is
    // content.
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

    // slapadd reads the same slapd.conf and fills the db folder the server later opens. On failure
    // prepared_ stays false, so the next Start runs Prepare again.
    if (RunProgram({"/usr/sbin/slapadd", "-f", dir + "/slapd.conf", "-l", dir + "/data.ldif"}, dir + "/slapadd.log")
            .exitCode != 0)
        return "slapadd failed, see " + dir + "/slapadd.log";
    // Picked once per instance, so Uri() is the same after Stop and Start.
    port_ = PickFreeLoopbackPorts(1).front();
    return {};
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
    slapd_.Start({"/usr/sbin/slapd", "-d", "0", "-h", Uri() + " " + SocketUri(), "-f", dir + "/slapd.conf"},
                 dir + "/slapd.log");
    const bool up =
        WaitForLoopbackPorts({static_cast<std::uint16_t>(port_)}, kStartLimit, [&] { return slapd_.Running(); });
    // The TCP port can accept before the Unix socket file exists; this waits until the socket
    // appears or slapd exits.
    while (up && !std::filesystem::exists(folder_.Path() / "ldapi") && slapd_.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (up && slapd_.Running())
        return {};
    // Separates a slapd that exited from one still running but not answering, which is stopped
    // before the message is returned.
    if (!slapd_.Running())
        return "slapd exited, see " + dir + "/slapd.log";
    Stop();
    return "slapd did not come up, see " + dir + "/slapd.log";
}

void SlapdPeer::Stop()
{
    slapd_.Stop();
}
