/*
 * Runs a pyftpdlib server as a child process for one user. Start makes the home folder, writes the
 * embedded script into the temporary folder and picks a free loopback port. It then starts the
 * interpreter with port, home, user and password as the script's four arguments and waits for the
 * port. The server's output goes to server.log, which LogText reads. The destructor stops the
 * child.
 */
#include "tests/peers/FtpPeer.h"

#include "tests/support/TestFiles.h"

#include <chrono>
#include <filesystem>
#include <utility>

namespace {

// Upper bound of the port wait; the Running callback ends the wait early when the child has
// already exited.
constexpr auto kStartLimit = std::chrono::seconds(10);
// Debian's interpreter, which has the pyftpdlib package.
constexpr const char* kPython = "/usr/bin/python3";

// Full rights in the home folder, and no pause after a failed login.
constexpr const char* kServerScript = R"(import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

port, home, user, password = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, home, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.auth_failed_timeout = 0
FTPServer(("127.0.0.1", int(port)), FTPHandler).serve_forever()
)";

} // namespace

FtpPeer::FtpPeer(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {}

FtpPeer::~FtpPeer()
{
    server_.Stop();
}

std::string FtpPeer::LogText() const
{
    return TailOf(ReadTextFile(folder_ / "server.log"));
}

std::string FtpPeer::Start()
{
    std::filesystem::create_directory(Home());
    const std::string script = folder_ / "server.py";
    WriteTextFile(script, kServerScript);
    port_ = PickFreeLoopbackPorts(1).front();
    // The argument order must match sys.argv[1:5] in the script: port, home, user, password.
    server_.Start({kPython, script, std::to_string(port_), Home(), user_, password_}, folder_ / "server.log");
    const bool up =
        WaitForLoopbackPorts({static_cast<std::uint16_t>(port_)}, kStartLimit, [&] { return server_.Running(); });
    if (up)
        return {};
    // The child is not stopped here; the destructor does that.
    return "the FTP server did not come up: " + LogText();
}
