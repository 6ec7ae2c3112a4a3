#pragma once
// A small syslog client: one datagram per message to the local syslog
// socket, facility daemon (or authpriv for logins, where the usual log
// watchers look for them), in the traditional local format
// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT".
//
// The socket is /dev/log, or the path in ZELMOR_SYSLOG_SOCKET when that is
// set (tests receive the messages on a socket of their own). Nothing is kept
// open between messages, so the writers may run on any thread.
//
// Limits: a text longer than kMaxSyslogText bytes is cut there.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kMaxSyslogText = 4096;

enum class SyslogSeverity { Error = 3, Warning = 4, Info = 6 };
enum class SyslogFacility { Daemon = 3, AuthPriv = 10 };

// The socket the messages go to.
std::string SyslogSocketPath();

// The datagram of one message, stamped with the local time `when`.
std::string FormatSyslogMessage(SyslogSeverity severity, std::string_view ident, std::string_view text,
                                std::time_t when, SyslogFacility facility = SyslogFacility::Daemon);

// Sends one message; false when the socket cannot be reached.
bool SendSyslog(SyslogSeverity severity, std::string_view ident, std::string_view text,
                SyslogFacility facility = SyslogFacility::Daemon);

} // namespace platform
