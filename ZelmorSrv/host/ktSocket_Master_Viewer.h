#pragma once
// The administration listener (TCP 22773): accepts administration
// connections (ktSocket_Viewer), owns them, and sends each new log line to
// every connection that has logged in.
//
// What a connection needs of the service comes in ViewerSettings: the TLS
// identity, the stored password hash (read at every login, so a new password
// counts at once), the log history replayed after the login, and the limits.
//
// Hostile input: anyone who reaches the port. A connection that has not
// logged in yet must send its password within loginMillis; one source
// address may hold at most maxPendingPerSource of them (a further one is
// closed at once, and that is logged at most once a minute per source). At
// most maxConnections connections are kept; when they are all taken, the
// oldest that has not sent its password yet is closed, so a flood of idle
// connections always leaves a place for a new login. Password checks run at
// most one per checkGapMillis, so guessing cannot take the service thread,
// and each source's checks are slowed down after failures (AdminLoginGuard).
// Every login and every refused one is logged with the client's address, in
// the log and to syslog (authpriv).
//
// Ownership: connections are deleted only from a posted task, never inside
// one of their own handlers or while the log line is being sent to them; a
// destroyed listener closes and deletes every connection still held.
// Threads: the service thread only.

#include "ZelmorSrv/host/AdminLoginGuard.h"
#include "common/ktListeningSocket.h"
#include "platform/eventloop/Clock.h"
#include "platform/net/TlsServerIdentity.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ktSocket_Viewer;

struct ViewerSettings {
    // The certificate and key; must outlive the listener.
    const platform::TlsServerIdentity* identity = nullptr;
    // The stored password hash ("" when none is set: nobody gets in).
    std::function<std::string()> passwordHash;
    // The log history, oldest first, each line ending in "\n".
    std::function<std::vector<std::string>()> history;
    // The time to finish TLS and send the password.
    platform::Millis loginMillis = 10000;
    platform::Millis refusalDelayMillis = 2000;
    // How long the rest of a command split over two reads is waited for.
    platform::Millis completionMillis = 500;
    // The least time between two password checks, each of which costs the
    // hash's work on the service thread.
    platform::Millis checkGapMillis = 500;
    std::size_t maxConnections = 16;
    // Connections of one source address that have not logged in.
    std::size_t maxPendingPerSource = 4;
    std::size_t maxBacklog = 4 * 1024 * 1024;
};

class ktSocket_Master_Viewer : public ktListeningSocket<ktSocket_Viewer> {
public:
    explicit ktSocket_Master_Viewer(ViewerSettings settings);
    ~ktSocket_Master_Viewer() override;

    void OnAccept(int error) override;
    void OnClose(int error) override;
    void OnChildClosed(ktSocket* child) override;

    // Sends `line` (one log line ending in "\n") with CR LF to every
    // connection that has logged in.
    void PublishLogLine(const std::string& line);
    // The connection at `index` in accept order; null past the end.
    ktSocket_Viewer* Connection(std::size_t index) const
    {
        return index < m_Connections.size() ? m_Connections[index].get() : nullptr;
    }

    // For the connections.
    const ViewerSettings& Settings() const { return m_Settings; }
    // The greeting, then the history, as sent after a login.
    std::string GreetingAndHistory() const;
    // How long a password check of `source` must wait for its turn;
    // reserves that turn.
    platform::Millis ReserveCheck(const std::string& source);
    // Logs a login or a refused one.
    void NoteLogin(const ktSocket_Viewer& connection, bool accepted);
    // Deletes `connection` soon, outside its handlers.
    void Remove(ktSocket_Viewer& connection);

private:
    // Whether a new connection from `source` is taken; may close the oldest
    // idle connection to make room.
    bool Admit(const std::string& source);

    ViewerSettings m_Settings;
    AdminLoginGuard m_Guard;
    // When the next password check may run (the loop's clock).
    platform::Millis m_NextCheck = 0;
};
