#pragma once
// The main window of the administration program: the list of services (the
// host named on the command line, the services that answer the discovery
// probe, the service on this machine), the live log of the selected one, the
// trigger of a mail cycle, and the configuration exchange.
//
// A service on another machine is reached over TLS on port 22773 (see
// AdminConnection), certificate first: its certificate is compared with the
// one trusted for the service's name (the name it answered discovery with,
// or the command-line host; never the address, which anyone may take); one
// not seen before is shown with its fingerprint, a changed one with a
// warning, and either question defaults to No. Only once the certificate is
// trusted is the password asked for and sent. A refused password is asked
// for again; Cancel leaves the window unconnected. The line under the list
// shows the connection's state (also a connection the service dropped), and
// Reconnect starts over with the selected entry. Two discovery answers with
// one name are two entries, each with its address. The service on this
// machine is read through its live-log socket, triggered with control 128
// and configured through the settings store. While that entry is selected
// and its socket is not open (the service stopped, or restarts), the state
// line says so and the socket is tried again every kLocalRetryMillis, so the
// live log goes on by itself once the service is back.
//
// Selecting an entry is the only way to connect; every new selection ends
// the current connection first. While an exchange runs, the list and the
// buttons are disabled, so nothing can take the connection from under it.
//
// Threads: the GUI thread; the network waits run on the session's thread.

#include "ZelmorAdmin/AdminSession.h"
#include "ZelmorAdmin/LocalLogReader.h"
#include "ZelmorAdmin/ServerList.h"
#include "ZelmorAdmin/TrustStore.h"
#include "ZelmorAdmin/ktSocket_Broadcaster.h"
#include "config/Zelmor_Configuration.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

class CHistoryEdit;
class Dia_Communication_Progress;
class QLabel;
class QListWidget;
class QPushButton;

struct AdminWindowOptions {
    // The whole command line: the preset host.
    std::string presetHost;
    // The service's ports; the window's discovery socket takes `answerPort`
    // (0: any free port).
    unsigned adminPort = AdminConnection::kPort;
    unsigned answerPort = ktSocket_Broadcaster::kAnswerPort;
    unsigned probePort = ktSocket_Broadcaster::kProbePort;
    // The trusted certificates (main: TrustStore::DefaultPath()).
    std::string trustFile;
    // Whether the service on this machine is looked for.
    bool findLocalService = true;
};

class CZelmorAdminDlg : public QDialog {
public:
    enum class Link { None, Connecting, Remote, Local };
    static constexpr int kLocalRetryMillis = 1000;

    explicit CZelmorAdminDlg(AdminWindowOptions options, QWidget* parent = nullptr);
    ~CZelmorAdminDlg() override;

    // Asks the password of the service on a host; nothing when cancelled.
    // Tests replace it.
    std::function<std::optional<std::string>(const std::string& host)> m_AskPassword;

    void OnSelchangeServerList();
    // Connects again to the selected service.
    void OnReconnect();
    void OnTriggerMailRetrieval();
    void OnConfigureSelectedServer();
    void WriteLogLine(const std::string& text);

    Link CurrentLink() const { return m_Link; }
    bool ExchangeRunning() const { return m_bExchangeRunning; }
    Zelmor_Configuration& WorkingCopy() { return m_Settings; }
    QListWidget& ServerList() { return *m_ServerList; }
    CHistoryEdit& LogEdit() { return *m_LogEdit; }
    // The connection's state as shown under the list.
    std::string StateText() const;

private:
    void AddEntry(const ServerEntry& entry, bool select);
    void OnAnswer(const std::string& hostName, const std::string& address);
    // The steps of a connection to m_Target: the certificate, the trust
    // question, the password, the login.
    void StartRemote();
    void OnCertificate(const AdminConnection::Result& result);
    void AskPasswordAndLogIn();
    void OnConnected(const AdminConnection::Result& result);
    void OnLost();
    // Opens the live log of the local service; `report` shows a failure in
    // the log and the state line.
    void OpenLocalLog(bool report);
    void OnLocalLost();
    void SetState(const std::string& text);
    // "name (address)" of m_Target, or the address when they are the same.
    std::string TargetText() const;
    // Runs the sheet on the working copy and sends it back after OK.
    void EditAndSendBack();
    // After the sheet: sends the working copy back, connecting again first
    // when the connection broke since the fetch.
    void SendBack();
    // A connection for a send after OK could not be made: says why and opens
    // the sheet again with the edits. Does nothing for another connection.
    void ResendFailed(const std::string& reason);
    // An upload that did not land (refused, too long, or the connection
    // broke): says why and opens the sheet again on the working copy, which
    // still holds every edit.
    void ReopenAfterRefusal(const std::string& reason);
    void ConfigureLocal();
    void EndExchange();
    void ShowFailure(const std::string& text);
    void OpenProgress();
    void CloseProgress();
    void UpdateButtons();
    void ShowAbout();

    AdminWindowOptions m_Options;
    QPushButton* m_TriggerButton;
    QPushButton* m_ConfigureButton;
    QPushButton* m_ExitButton;
    QPushButton* m_ReconnectButton;
    QLabel* m_StateLabel;
    QListWidget* m_ServerList;
    CHistoryEdit* m_LogEdit;
    TrustStore m_Trust;
    Zelmor_Configuration m_Settings;
    // The configuration text of the last fetch, which an upload names as
    // what it was edited from (also when it is sent again over a new connection).
    std::string m_FetchedText;
    Link m_Link = Link::None;
    // The service on another machine selected last: its name (the trust
    // key) and the host to connect to; empty when none is.
    struct Target {
        std::string name;
        std::string host;
    } m_Target;
    // The entry of the service on this machine while it is the selected one.
    std::string m_LocalEntry;
    // Tries the local live log again while it is selected and not open.
    QTimer m_LocalRetry;
    bool m_bExchangeRunning = false;
    // The connection under way was started by an OK in the sheet: the send
    // follows its login.
    bool m_bSendAfterLogin = false;
    QPointer<Dia_Communication_Progress> m_pProgress;
    // Selects the first entry once the window shows.
    QTimer m_InitialSelection;
    LocalLogReader m_LogPipe;
    AdminSession m_Session;
};
