/*
 * Builds syslog datagrams in the traditional local format and sends each one over a new Unix
 * datagram socket. FormatSyslogMessage makes the text and SendSyslog delivers it. SyslogSocketPath
 * is read again on every send, so a test can point the environment variable at its own socket. No
 * socket or other state is kept between calls.
 */
#include "platform/eventlog/Syslog.h"

#include "platform/files/Files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

std::string SyslogSocketPath()
{
    const char* path = std::getenv("ZELMOR_SYSLOG_SOCKET");
    // An empty variable counts as unset and falls back to /dev/log.
    return path != nullptr && *path != '\0' ? path : "/dev/log";
}

std::string FormatSyslogMessage(SyslogSeverity severity, std::string_view ident, std::string_view text,
                                std::time_t when, SyslogFacility facility)
{
    // The priority is facility × 8 + severity. For example, Daemon (3) with Warning (4) gives 28,
    // so the message starts "<28>".
    const int priority = static_cast<int>(facility) * 8 + static_cast<int>(severity);
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32] = {};
    // The C locale's month names, as syslog readers expect them.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The fixed month table keeps the locale out of the stamp, and %2d pads the day with a space,
    // as in "Mar  5 09:07:03". The % 12 keeps the index inside the table.
    std::snprintf(stamp, sizeof stamp, "%s %2d %.2d:%.2d:%.2d", kMonths[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string message = "<" + std::to_string(priority) + ">" + stamp + " ";
    message.append(ident);
    message += "[" + std::to_string(::getpid()) + "]: ";
    message.append(text.substr(0, kMaxSyslogText));
    return message;
}

bool SendSyslog(SyslogSeverity severity, std::string_view ident, std::string_view text, SyslogFacility facility)
{
    const std::string path = SyslogSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path, so a path that long makes the send
    // fail rather than be cut.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return false;
    const std::string message = FormatSyslogMessage(severity, ident, text, std::time(nullptr), facility);
    // A short send counts as a failure, and the descriptor closes when fd goes out of scope.
    return ::sendto(fd.Get(), message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(message.size());
}

} // namespace platform
