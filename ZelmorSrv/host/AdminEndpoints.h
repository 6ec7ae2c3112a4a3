#pragma once
// The service's administration endpoints, opened at start-up and closed at
// shutdown: the administration listener (TCP 22773, TLS with the service's
// own certificate, password login; ktSocket_Master_Viewer) and the discovery
// answer (UDP 22772 -> 22774; ktSocket_Answer_Broadcast).
//
// Opening, in this order, each step logged when it fails, the service going
// on without that endpoint:
//  - the discovery answer binds every address; with a bind address set, it
//    answers only datagrams that arrived on the interface holding it; the
//    ports it got are logged;
//  - the listener opens only when an administration password is set (the log
//    then says how to set one), and only with the key and self-signed
//    certificate of the machine folder ("admin-key.pem", "admin-cert.pem",
//    mode 0600, made at the first start); once it accepts connections, its
//    port and then the certificate's fingerprint are logged so an
//    administrator can compare it with what the client shows. That line comes
//    last: it marks both endpoints as ready.
//
// The ports are the fixed ones unless the environment names others
// (kListenPortVariable, kDiscoveryPortVariable: a number 0-65535, 0 any free
// port; kAnswerPortVariable: 1-65535, answers need a port to go to), so that
// a second service, as a test starts one, stays off the ports of the one the
// machine runs. A variable that names no port is logged and the fixed port
// used.
//
// Threads: the service thread only.

#include "ZelmorSrv/host/ktSocket_Answer_Broadcast.h"
#include "ZelmorSrv/host/ktSocket_Master_Viewer.h"
#include "platform/net/TlsServerIdentity.h"

#include <functional>
#include <memory>
#include <string>

class Dialog_with_Logfile_and_Trigger;

struct AdminEndpointSettings {
    static constexpr unsigned kListenPort = 22773;
    static constexpr unsigned kDiscoveryPort = 22772;
    static constexpr const char* kCertificateName = "admin";
    static constexpr const char* kListenPortVariable = "ZELMOR_ADMIN_PORT";
    static constexpr const char* kDiscoveryPortVariable = "ZELMOR_DISCOVERY_PORT";
    static constexpr const char* kAnswerPortVariable = "ZELMOR_DISCOVERY_ANSWER_PORT";

    using Log = std::function<void(const std::string&)>;

    // The fixed ports, or those the environment names; `log` (when set) is
    // told of each variable that names no port.
    static AdminEndpointSettings FromEnvironment(const Log& log = {});

    // 0: any free port.
    unsigned listenPort = kListenPort;
    unsigned discoveryPort = kDiscoveryPort;
    bool answerDiscovery = true;
    // Where the discovery answers go.
    unsigned answerPort = ktSocket_Answer_Broadcast::kAnswerPort;
    // The listener's address; "" every address.
    std::string bindAddress;
    // Where the key and certificate are kept.
    std::string certificateFolder;
    // Password, history and limits; the identity is filled in by Open.
    ViewerSettings viewer;
};

class AdminEndpoints {
public:
    explicit AdminEndpoints(Dialog_with_Logfile_and_Trigger& sink);
    ~AdminEndpoints();
    AdminEndpoints(const AdminEndpoints&) = delete;
    AdminEndpoints& operator=(const AdminEndpoints&) = delete;

    void Open(AdminEndpointSettings settings);
    // Closes the discovery answer, then the listener.
    void Close();

    // Sends one log line ("...\n") to every logged-in administrator.
    void PublishLogLine(const std::string& line);

    // Null when that endpoint is not open.
    ktSocket_Master_Viewer* Listener() { return m_Listener.get(); }
    ktSocket_Answer_Broadcast* Answerer() { return m_Answerer.get(); }
    const platform::TlsServerIdentity& Identity() const { return m_Identity; }

private:
    void OpenAnswerer(const AdminEndpointSettings& settings);
    void OpenListener(AdminEndpointSettings& settings);

    Dialog_with_Logfile_and_Trigger& m_Sink;
    platform::TlsServerIdentity m_Identity;
    std::unique_ptr<ktSocket_Master_Viewer> m_Listener;
    std::unique_ptr<ktSocket_Answer_Broadcast> m_Answerer;
};
