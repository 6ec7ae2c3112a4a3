/*
 * Owns the administration connections and holds what they share. OnAccept creates a connection,
 * notes its peer, runs Admit and Start, and keeps it only if all of them succeed. Connections call
 * back here for the settings, the greeting, a check turn (ReserveCheck) and login logging
 * (NoteLogin). PublishLogLine sends log lines out to the connections in Serving. A dropped
 * connection stays in m_Connections as Gone until the sweep that Remove asks for.
 */
#include "ZelmorSrv/host/ktSocket_Master_Viewer.h"

#include "ZelmorSrv/host/EventLog.h"
#include "ZelmorSrv/host/ktSocket_Viewer.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktFormat.h"
#include "common/ktUtil.h"

#include <algorithm>

namespace {

platform::Millis Now()
{
    return platform::EventLoop::ForThisThread().GetClock().Now();
}

bool LoggedIn(const ktSocket_Viewer& connection)
{
    return connection.GetState() == ktSocket_Viewer::State::Serving;
}

// A log line ("...\n") as it travels to a connection: with CR LF.
std::string WithCrLf(const std::string& line)
{
    // Example: "abc\n" becomes "abc\r\n"; a line without LF just gets CR LF appended.
    std::string text = line;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text + "\r\n";
}

} // namespace

ktSocket_Master_Viewer::ktSocket_Master_Viewer(ViewerSettings settings) : m_Settings(std::move(settings)) {}

ktSocket_Master_Viewer::~ktSocket_Master_Viewer()
{
    CloseConnections();
}

void ktSocket_Master_Viewer::OnAccept(int)
{
    auto connection = std::make_unique<ktSocket_Viewer>(*this);
    connection->m_pSink = m_pSink;
    connection->m_pParent = this;
    // One that cannot be accepted is not kept.
    if (!Accept(*connection))
        return;
    connection->NotePeer();
    // Admit runs before the push_back, so the newcomer is not among the connections it counts. On
    // a refusal or a failed Start, the unique_ptr deletes it on return.
    if (!Admit(connection->Peer()) || !connection->Start())
        return; // closed as it goes
    m_Connections.push_back(std::move(connection));
}

bool ktSocket_Master_Viewer::Admit(const std::string& source)
{
    std::size_t fromSource = 0;
    ktSocket_Viewer* idlest = nullptr;
    std::size_t live = 0;
    for (const auto& connection : m_Connections) {
        const ktSocket_Viewer::State state = connection->GetState();
        if (state == ktSocket_Viewer::State::Gone)
            continue;
        ++live;
        // Counted per source is every live connection not yet Serving: those in Login, Checking or
        // Refused.
        if (!LoggedIn(*connection) && connection->Peer() == source)
            ++fromSource;
        if (state == ktSocket_Viewer::State::Login && idlest == nullptr)
            idlest = connection.get(); // the list is in accept order
    }
    if (fromSource >= m_Settings.maxPendingPerSource) {
        // The refusal always happens; only its log line is rate-limited by the guard.
        if (m_pSink != nullptr && m_Guard.LogRefusal(source, Now()))
            m_pSink->WriteLogLine(
                FormatResourceString(TextId::TooManyFromSource, source.c_str(), static_cast<int>(fromSource)));
        return false;
    }
    if (live < m_Settings.maxConnections)
        return true;
    if (idlest == nullptr)
        return false; // every place holds a login or a password being checked
    // Example: with maxConnections 16 and 16 live, the oldest connection in Login is dropped. It
    // stays in the list as Gone until swept, and the newcomer is admitted.
    idlest->Drop();
    return true;
}

void ktSocket_Master_Viewer::OnClose(int) {}

void ktSocket_Master_Viewer::OnChildClosed(ktSocket* child)
{
    for (const auto& connection : m_Connections)
        if (connection.get() == child) {
            // Drop does nothing for a connection that is already Gone.
            connection->Drop();
            return;
        }
}

void ktSocket_Master_Viewer::PublishLogLine(const std::string& line)
{
    const std::string bytes = WithCrLf(line);
    for (const auto& connection : m_Connections)
        if (connection->GetState() == ktSocket_Viewer::State::Serving)
            connection->Deliver(bytes);
}

std::string ktSocket_Master_Viewer::GreetingAndHistory() const
{
    std::string bytes =
        FormatResourceString(TextId::AdminGreeting, GetLocalHostName().c_str(), static_cast<int>(Port()));
    bytes += "\r\n\r\n";
    if (m_Settings.history)
        for (const std::string& line : m_Settings.history())
            bytes += WithCrLf(line);
    return bytes;
}

platform::Millis ktSocket_Master_Viewer::ReserveCheck(const std::string& source)
{
    const platform::Millis now = Now();
    // The turn is the later of the source's own turn from the guard and the service-wide next
    // turn, and the gap counts from it. Example: with now 1000, guard 1000, m_NextCheck 1300 and
    // gap 500, the check waits 300 ms and the next one may run at 1800.
    const platform::Millis turn = std::max(m_Guard.NextCheck(source, now), m_NextCheck);
    m_NextCheck = turn + m_Settings.checkGapMillis;
    return turn - now;
}

void ktSocket_Master_Viewer::NoteLogin(const ktSocket_Viewer& connection, bool accepted)
{
    const std::string& source = connection.Peer();
    std::string text;
    if (accepted) {
        m_Guard.Succeeded(source);
        text = FormatResourceString(TextId::AdminLoggedIn, source.c_str());
        LogAuthSuccess(text);
    } else {
        // Failed returns the source's failure count, which goes into the message.
        const int failures = m_Guard.Failed(source, Now());
        text = FormatResourceString(TextId::AdminLoginRefused, source.c_str(), failures);
        LogAuthFailure(text);
    }
    if (m_pSink != nullptr)
        m_pSink->WriteLogLine(text);
}

void ktSocket_Master_Viewer::Remove(ktSocket_Viewer&)
{
    // Only schedules the sweep; the connection stays in m_Connections until the sweep runs.
    SweepSoon();
}
