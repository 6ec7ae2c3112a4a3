#pragma once
// The connection of retrieval to one mailbox, up to the server's greeting:
// plain or TLS from the configured source address. TLS tries its protocol
// variants in turn and remembers the one that worked, to be stored after the
// cycle. A failed connection is logged (and reported to the event log) in the
// words of what failed and, from the automatic source address, starts the
// cycle's search for another local address, once per cycle. The mail cycle
// builds one for each account it fetches (CMailCycle::DownloadAccount), over
// what its connections share with it (Shared).
//
// TLS: the connection goes to the address resolved (or cached) for the
// server, as a plain one does; the certificate is checked, and SNI sent, for
// the configured server name (never the address it resolved to).
//
// Threads: the service thread; socket waits pump its event loop.

#include "ZelmorSrv/checks/CheckContext.h"
#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktException.h"
#include "config/Zelmor_Configuration.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ktSocket;

class MailboxConnection {
public:
    // What the mailbox connections share with the cycle that makes them.
    struct Shared {
        // The accounts whose TLS variant a connection changed: that value alone
        // of each is stored after the cycle. Cleared at the start of a cycle.
        std::vector<POP3_IMAP_Properties> tlsVariantsToStore;
        // The automatic source address was probed in this cycle.
        bool autoAddressProbed = false;
        // The port of SourceProbeHost (the settings): any web server serves.
        int sourceProbePort = 80;
    };

    // `settings`, `log`, `warningEvent` (CheckContext::warningEvent) and
    // `shared` must outlive the connection.
    MailboxConnection(Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log,
                      const CheckContext::Lines& warningEvent, Shared& shared);

    // Connects to `account` at `address` and reads the greeting; null when the
    // connection failed (logged, and the source address probed).
    std::unique_ptr<ktSocket> Open(POP3_IMAP_Properties& account, const std::string& address, std::string& greeting);

    // The TLS variants (SSL_connect_flags_default values) in the order a
    // connection tries them: the stored one, then 0 to 5 without it.
    static std::vector<int> TlsProbeOrder(int stored);

private:
    // The address a mailbox connection binds to; "" for any.
    std::string RetrievalBindAddress() const;
    // Connects and reads the greeting; false when the connection failed. TLS
    // tries the variants of TlsProbeOrder and stores the one that worked.
    // `failure`: why the last attempt failed (none when the server refused it).
    bool ConnectAccount(POP3_IMAP_Properties& account, const std::string& address, std::unique_ptr<ktSocket>& socket,
                        std::string& greeting, std::optional<ktException>& failure);
    bool TryConnect(ktSocket& socket, const std::string& host, int port, int timeout, std::string& greeting,
                    std::optional<ktException>& failure);
    // Logs (and reports to the event log) a failed mailbox connection in the
    // words of what failed: a refusal, a time-out, or another reason.
    void LogConnectionFailure(const POP3_IMAP_Properties& account, const std::optional<ktException>& failure);
    // After a failed connection from the automatic source address: looks for
    // another local address that reaches the outside.
    void ProbeSourceAddress();

    Zelmor_Configuration& m_Settings;
    Dialog_with_Logfile_and_Trigger& m_Log;
    const CheckContext::Lines& m_WarningEvent;
    Shared& m_Shared;
};

// The search for a working source address, shared by retrieval and delivery:
// the first of the settings' LocalAddresses (not `current`, not a choice such
// as "Default") from which a connection to `host`:`port` succeeds within
// `timeoutSeconds`; logs the change (message 233) to `log` and returns it. ""
// when none works.
std::string FindWorkingSourceAddress(const Zelmor_Configuration& settings, Dialog_with_Logfile_and_Trigger& log,
                                     const std::string& current, const std::string& host, unsigned port,
                                     int timeoutSeconds);
