#pragma once
// The service's application object: the settings themselves, the log sink
// and trigger target of every socket, and the owner of what the service body
// and the mail cycle work on. One object is built in main and handed to what
// needs it; tests build fresh ones.
//
// The service body (ServiceMainRoutine) runs on the service thread: its
// start-up, then a pass of the main loop every kPassMillis until the stop
// flag of ServiceControl is set, then the shutdown. Each step is public so
// tests can drive passes one by one on a manual clock:
//   StartUp(); while (!stop) { RunPass(); WaitForNextPass(); } ShutDown();
//
// The pass: a daily trim of the log; the thread's event loop (socket
// notifications, posted messages); once a second (or at once on a run-now
// request) the outgoing-relay gate, a configuration text held during it when
// a cycle was asked for, the reload of a configuration marked "Updated" in
// the store, the dial-up watch and the schedule, which runs a requested cycle
// (control 128 or an administration trigger) as soon as the settings load;
// then a held configuration text, applied only while no cycle runs.
//
// The mail cycle with its queue, state files and address cache is an object
// the application owns (CMailCycle, reached through Cycle()): it works on the
// application's settings and log writer, and reaches the rest of the
// application only through its hooks (CycleHooks.h: dial-up, hang-up, warning
// events). The steps that belong to other subsystems (the antivirus engine,
// the administration endpoints) are virtual members called in their place.
//
// Threads: everything runs on the service thread except m_bRunNow (set by the
// control thread) and FlushLogPipes (control 129), which only touches the
// live log under its own lock.

#include "ZelmorSrv/cycle/CMailCycle.h"
#include "ZelmorSrv/host/LogFile.h"
#include "ZelmorSrv/host/LogPipeServer.h"
#include "ZelmorSrv/host/ServiceControl.h"
#include "common/LocalTimeTexts.h"
#include "config/ConfigChunkTransfer.h"
#include "platform/dialup/Dialup.h"
#include "platform/eventloop/Clock.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AdminEndpoints;
class ktSocket_Viewer;

class CZelmorSrvApp : public Zelmor_Configuration,
                      public Dialog_with_Logfile_and_Trigger,
                      public class_with_saveload_config,
                      public ConfigTransferOwner {
public:
    static constexpr int kPassMillis = 100;
    static constexpr std::size_t kMaxLocalAddresses = 20;
    static constexpr int kWakeUpTimeoutSeconds = 60;

    using TimeSource = CMailCycle::TimeSource;
    // Makes the application's mail cycle on the settings, log and hooks it is
    // given; the default makes a CMailCycle (tests make cycles whose steps
    // they replace).
    using CycleMaker = std::function<std::unique_ptr<CMailCycle>(
        Zelmor_Configuration&, Dialog_with_Logfile_and_Trigger&, TimeSource, CycleHooks&)>;

    CZelmorSrvApp(ServiceControl& control, LogPipeServer& logPipes, TimeSource now = &CMailCycle::SystemTime,
                  const CycleMaker& makeCycle = {});
    ~CZelmorSrvApp() override;
    CZelmorSrvApp(const CZelmorSrvApp&) = delete;
    CZelmorSrvApp& operator=(const CZelmorSrvApp&) = delete;

    // ---- The mail cycle -------------------------------------------------------
    CMailCycle& Cycle() { return *m_Cycle; }
    // One complete cycle (CMailCycle::RunMailCycle).
    void RunMailCycle(int mode) { m_Cycle->RunMailCycle(mode); }

    // ---- The service body ----------------------------------------------------
    void ServiceMainRoutine();
    // Takes the program folder (platform::ProgramDir) as the message store's
    // folder, which the settings read as ProgramFolder(), and makes the
    // working folders "badmail", "pickup", "toolarge" and "Archive" in it
    // (start-up and set-up mode). The current folder is left as it is.
    void PrepareProgramFolder();
    // Starts the service body: prepares the program folder, removes the
    // temporary files that a kill left in it, reports once (log, syslog and
    // the service's status) when it cannot be written, then the log pipe,
    // the settings, the queue, the engines and the administration sockets.
    void StartUp();
    void RunPass();
    // Serves the thread's event loop for up to kPassMillis.
    void WaitForNextPass();
    void ShutDown();

    // ---- Log sink (the log writer) -------------------------------------------
    // Stamps the text with the local time, appends it to ZelmorSrv.log in the
    // program folder, keeps it in the live log's history and sends it to the
    // live-log clients. On a new date: clears Datafile_Warning_Sent, moves the
    // log to its dated name when Logfileoption is 1, and stores the date.
    // Never throws.
    void WriteLogLine(const std::string& text) override;
    // Asks for a cycle of `mode` as control 128 does (m_bRunNow): the pass
    // runs it after reloading changed settings, and a request whose load
    // fails waits for one that succeeds. A trigger while the relay gate
    // sends between cycles runs after the send (further ones are the same
    // request); during a cycle, or before the start-up, it is dropped.
    void Trigger(int mode) override;
    // Sends the log history to every live-log client again (control 129).
    void FlushLogPipes();
    // Keeps about the last `limitKb` kilobytes of the file `fileName` in the
    // program folder (nothing with Logfileoption 1); a failure is logged as
    // message 78.
    void TrimFile(const std::string& fileName, int limitKb);

    // ---- Start-up helpers --------------------------------------------------------
    // Tries to make a file in the program folder; when it cannot, says so in
    // the log, in syslog and as the status note.
    void ReportUnwritableProgramFolder();
    // The wake-up connection: connects to the HTTP proxy, or to the wake-up
    // host (General\WakeUp_Host and WakeUp_Port in the store, default port
    // 80), sends "QUIT" and closes; without a proxy and with no wake-up host
    // set (the default) it connects nowhere. Logs nothing, never throws; a
    // stop request ends its wait at once.
    void TestConnection();

    // ---- Configuration exchange (ConfigChunkTransfer.h) ------------------------
    // The exchange of the administration connection, on these settings and
    // m_Chunks, through m_ConfigTransfer.
    void SaveConfigToChunks() override { m_ConfigTransfer.SaveConfigToChunks(m_Chunks); }
    void LoadConfigFromChunks() override { m_ConfigTransfer.LoadConfigFromChunks(m_Chunks); }
    ConfigChunkTransfer& ConfigTransfer() override { return m_ConfigTransfer; }

    // ---- Administration endpoints (CZelmorSrvAppAdmin.cpp) ---------------------
    // Reloads the settings from the store and sends their configuration text
    // whole to `connection`; only to a logged-in one (false otherwise).
    bool SendConfigText(ktSocket_Viewer& connection);

    // ---- Dial-up (CZelmorSrvAppDialup.cpp, over platform/dialup) ---------------
    // The dial-up watch of a main-loop pass: false when Use_Dialup is off;
    // otherwise true when DU_triger_when_active is set and the entry
    // DU_Connection is connected (its name compared with regard to case), or
    // DU_triger_when_any_active is set and any dial-up connection is.
    virtual bool CheckDialupTrigger();
    // Before a cycle's work: dials DU_Connection unless some dial-up
    // connection is up already. A dial that fails, or whose link is not up
    // afterwards, is hung up, logged (message 32 and why) and reported as a
    // warning event; the cycle then ends at once (false). The cycle calls it
    // through its hooks, as it does the hang-up.
    bool DialUpForCycle();
    // After the cycle: hangs up the connection the cycle dialled, unless
    // DU_no_disconnect is set; a connection it did not dial is never hung up.
    // A failed hang-up is logged (message 47 and why) and reported.
    void HangUpAfterCycle();
    // How long a dial may take before it counts as failed, and how long a
    // hang-up waits for pppd to end.
    static constexpr int kDialTimeoutMs = 180000;
    int m_DialTimeoutMs = kDialTimeoutMs;
    int m_HangUpWaitMs = platform::kHangUpWaitMs;
    // The connection that the running cycle dialled (empty when it dialled none).
    platform::DialupLink m_RasConnection;

    // ---- Set-up mode (ZelmorSrv/setup, which brings the dialogs) ----------------
    // Prepares the program folder, starts the antivirus engine (storing its
    // version when it loaded) and runs the set-up dialog until it is closed.
    void RunSetupDialog();

    // Verifies the antivirus files and opens the engine at start-up.
    virtual void StartVirusEngine();

    // ---- Steps of other subsystems (called in their place) -------------------
    virtual void OpenAdministrationSockets();
    virtual void CloseAdministrationSockets();

    // ---- State ----------------------------------------------------------------
    // The main loop is between cycles; Trigger and a received configuration
    // act at once only then.
    bool m_bIdle = false;
    // The configuration exchange on these settings; it holds a configuration
    // received during a cycle (m_bConfigPending, m_PendingConfigText).
    ConfigChunkTransfer m_ConfigTransfer{*this, m_bIdle};
    // The machine's own IPv4 addresses, at most kMaxLocalAddresses.
    std::vector<std::string> m_LocalAddresses;
    // Start a cycle at the next pass (control 128); kept while a cycle runs.
    std::atomic<bool> m_bRunNow{false};
    // A run-now request whose cycle found the settings unreadable: it waits
    // for a pass whose load succeeds (tried once a second).
    bool m_bRunNowWaiting = false;
    // The mode of the cycle an administration trigger asked for (the first
    // one while the request waits); control 128 asks for mode 0.
    std::optional<int> m_RunNowMode;
    // The pass is in the relay gate.
    bool m_bRelayGateRunning = false;
    std::time_t m_LastPass = 0;
    std::time_t m_LastCycle = 0;
    // The wall and the steady clock at the last ReadScheduleClock.
    std::time_t m_LastClockReading = 0;
    platform::Millis m_LastSteadyReading = 0;
    // The daily data-file warning mail was queued today; cleared at each date change.
    bool Datafile_Warning_Sent = false;

    // The administration listener and discovery answer while open.
    std::unique_ptr<AdminEndpoints> m_pAdmin;

private:
    // What the application supplies to its mail cycle (CycleHooks.h): its
    // dial-up, and warning events in syslog.
    class HostCycleHooks final : public CycleHooks {
    public:
        explicit HostCycleHooks(CZelmorSrvApp& app) : m_App(app) {}
        bool DialUpForCycle() override { return m_App.DialUpForCycle(); }
        void HangUpAfterCycle() override { m_App.HangUpAfterCycle(); }
        void LogWarningEvent(const std::string& text) override;

    private:
        CZelmorSrvApp& m_App;
    };

    // Loads the settings; a failure is logged, reported as an error event and
    // shown in the service status (once while it repeats) and changes nothing.
    bool LoadSettings();
    void ReloadIfUpdated();
    void RunScheduledCycle();
    // The wall clock as the schedule reads it. A clock set back since the
    // last reading (by an administrator, by a time server; measured against
    // the thread's steady clock, so a cycle in between does not blur it) is
    // logged, and the end of the last cycle moves back by as much: a clock
    // change never stops the schedule. A clock set forward needs nothing: a
    // cycle that is then due runs at once.
    std::time_t ReadScheduleClock();
    void ApplyPendingConfiguration();
    // Whether pppd is there; its absence is reported (message 31, as a
    // warning event) once per change, not at every look.
    bool DialupLayerPresent();
    // Logs and reports a failed dial-up (message 32, then why).
    void DialupFailed(const std::string& reason);

    ServiceControl& m_Control;
    LogPipeServer& m_LogPipes;
    LogFileAppender m_LogFile;
    LocalTimeTexts m_LogTimes;
    int m_LastTrimDay = 0;     // day of the month of the last daily pass; 0 before the first
    std::string m_LoadFailure; // why the last settings load failed; empty after a success
    bool m_bDialupMissingReported = false;
    TimeSource m_Now;
    HostCycleHooks m_CycleHooks{*this};
    std::unique_ptr<CMailCycle> m_Cycle;
};
