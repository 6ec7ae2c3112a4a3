#pragma once
// One administration connection, the service's end: TLS, then the
// administration password, then the live log and the commands of the
// administration protocol (see ViewerCommand.h):
//   "t" / "v"   the sink's Trigger with mode 0 / 1
//   "l"         ignored
//   d999        "OK\r", then the configuration is exported into the chunks
//   d998        the number of chunks, "%0.3d\r"
//   dNNN        chunk NNN with its three checksum digits and "\r", or "...\r"
//   u997        empties the chunks, "OK\r"
//   u998        "OK\r" when no chunk is empty, else "NAK\r"
//   u999        imports the chunks: "OK\r" when the text was applied or is
//               held for the end of the running cycle, "NAK " and the reason
//               and "\r" when a setting is beyond its bounds, else "NAK\r"
//   uNNN...     stores chunk NNN when its checksum matches: "OK\r", else "NAK\r"
// An index that is not three digits, and a chunk longer than a chunk can be,
// are answered "NAK\r" and change nothing. Text lines are read and dropped:
// written into the log they could forge log lines.
//
// Login: the first line (up to LF, one CR before it removed) is the
// administration password, checked against the stored salted hash. Right:
// the greeting ("Connected to Zelmor service on <host>, port <port>." CR LF
// CR LF), the log history, then every new log line. Wrong: nothing is
// answered, the failure is logged, and the connection is closed after the
// refusal delay. The check of a password line waits for its turn: the
// listener spaces all checks and slows down an address after its failed
// logins. No password line within the login time (TLS included): closed. What the client
// sends after its password line and before the greeting is dropped.
//
// Each connection has its own chunk array, so two administrators cannot mix
// their exchanges; the export and import run on the application's array,
// which holds this connection's chunks only for the length of the call. The
// connection keeps the text of its last export: its import is applied as the
// edit of that text, so it changes only what this administrator changed.
//
// Hostile input: everything the client sends. The login line is limited to
// kMaxLoginLine, a held command beginning to kMaxHeldBytes, a chunk to
// kMaxChunkBody; what the client does not read waits in a backlog of at most
// the listener's maxBacklog, past which the connection is dropped, so a
// client that stops reading never blocks the service.
//
// Ownership: the listener (ktSocket_Master_Viewer) owns its connections and
// deletes them after they closed, never while one of their handlers runs.
// Threads: the service thread only.

#include "ZelmorSrv/host/AdminPassword.h"
#include "ZelmorSrv/host/ViewerCommand.h"
#include "common/ktSocket.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/net/TlsClient.h"

#include <string>
#include <string_view>
#include <vector>

class ktSocket_Master_Viewer;

class ktSocket_Viewer : public ktSocket {
public:
    // The longest password and its CR.
    static constexpr std::size_t kMaxLoginLine = kMaxAdminPasswordLength + 1;

    enum class State {
        Login,    // TLS handshake and password line
        Checking, // password line complete; its check waits for its turn
        Refused,  // wrong password; closed after the refusal delay
        Serving,  // logged in
        Gone,     // closed; the listener deletes it
    };

    explicit ktSocket_Viewer(ktSocket_Master_Viewer& listener);
    ~ktSocket_Viewer() override;

    // After the accept: notes the client's address.
    void NotePeer();
    // Once admitted: prepares the TLS session and starts the login time.
    bool Start();

    void OnReceive(int error) override;
    void OnSend(int error) override;

    // Queues `bytes` for the client without waiting. False when the
    // connection is gone or its backlog overflowed (it is then dropped).
    bool Deliver(std::string_view bytes);
    // Closes the connection and hands it back to the listener for deletion.
    void Drop();

    State GetState() const { return m_State; }
    // The client's address, for the log.
    const std::string& Peer() const { return m_Peer; }

    // This connection's chunks of the configuration text.
    std::vector<std::string> m_Chunks;
    // The configuration text of this connection's last export; "" before one.
    std::string m_SentText;

protected:
    int ReceiveBytes(char* buffer, std::size_t length, bool& wouldBlock) override;
    int SendBytes(const char* data, std::size_t length, bool& wouldBlock) override;

private:
    // Each returns false when the notification must end at once (a cycle
    // ran, or the connection was dropped).
    bool TakeLogin(std::string_view bytes);
    void CheckPassword();
    void Refuse();
    bool TakeInput(std::string_view bytes);
    bool Serve(const ViewerCommand& command);
    void FinishHeldCommand();
    void Export();
    void Import();
    void Store(const ViewerCommand& command);
    void SendBacklog();

    ktSocket_Master_Viewer& m_Listener;
    platform::TlsClient m_Tls;
    State m_State = State::Login;
    std::string m_Peer;
    std::string m_LoginLine;
    std::string m_Held;
    std::string m_Backlog;
    platform::Timer m_LoginTimer;
    platform::Timer m_CheckTimer;
    platform::Timer m_RefusalTimer;
    platform::Timer m_CompletionTimer;
};
