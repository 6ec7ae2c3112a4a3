#include "ZelmorSrv/host/CZelmorSrvApp.h"

#include "ZelmorSrv/host/AdminEndpoints.h"
#include "ZelmorSrv/host/EventLog.h"
#include "ZelmorSrv/host/LogFile.h"
#include "ZelmorSrv/host/Schedule.h"
#include "common/SourceAddress.h"
#include "common/ktException.h"
#include "common/ktFormat.h"
#include "common/ktRegistryHelpers.h"
#include "common/ktSocket.h"
#include "common/ktText.h"
#include "common/ktUtil.h"
#include "config/SettingsTable.h"
#include "message/MessageStore.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/files/Files.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

#include <clocale>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kWorkingFolders[] = {"badmail", "pickup", "toolarge", kArchiveFolderName};
// The files of the program folder that are replaced through a temporary
// "NAME.XXXXXX" beside them; a kill in the middle leaves that behind.
const std::vector<std::string> kReplacedFiles = {
    "Messages.tmp",    "msguids.tmp",    "msgids.tmp", "ipcache.tmp", kLogFileName,
    "spamservers.xml", "chkavlist2.xml", "org.xml",    "new.xml",     "del.xml",
};

int DayOfMonth(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return local.tm_mday;
}

// The string table text `id` formatted with one text.
std::string Message(TextId id, const std::string& argument)
{
    return FormatResourceString(id, argument.c_str());
}

} // namespace

CZelmorSrvApp::CZelmorSrvApp(ServiceControl& control, LogPipeServer& logPipes, TimeSource now,
                             const CycleMaker& makeCycle)
    : m_Control(control), m_LogPipes(logPipes), m_Now(std::move(now)),
      m_Cycle(makeCycle ? makeCycle(*this, *this, m_Now, m_CycleHooks)
                        : std::make_unique<CMailCycle>(*this, *this, m_Now, m_CycleHooks))
{
    // Warnings of the settings load go to the log and the event log.
    SetWarningSink([this](const std::string& text) {
        WriteLogLine(text);
        LogWarning(text);
    });
}

CZelmorSrvApp::~CZelmorSrvApp() = default;

// ---- The service body ------------------------------------------------------------

void CZelmorSrvApp::ServiceMainRoutine()
{
    StartUp();
    while (!m_Control.StopRequested()) {
        RunPass();
        WaitForNextPass();
    }
    ShutDown();
}

void CZelmorSrvApp::StartUp()
{
    // A stop ends at once what this thread waits for: the settings store
    // (another process holding it), and through the quit request of its loop
    // every socket and DNS wait (the wake-up connection, a running cycle's
    // connections) and the pause between passes.
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    const auto machineStore = platform::Registry::Machine();
    m_Control.SetStopWaker([&loop, store = machineStore ? *machineStore : nullptr] {
        if (store)
            store->StopWaiting();
        loop.Quit();
    });
    // A run-now request ends the pause between passes at once.
    m_Control.SetPassWaker([&loop] { loop.Post([] {}); });

    // The log writer needs the log date and mode before the settings are loaded.
    LoadStoredSetting(kConfigurationKey, &Zelmor_Configuration::Current_Logfile_Date, *this);
    LoadStoredSetting(kConfigurationKey, &Zelmor_Configuration::Logfileoption, *this);

    // The time stamps of the log follow the machine's regional format.
    std::setlocale(LC_TIME, "");
    // A warning of the loads above was stamped in the locale before.
    m_LogTimes.Forget();

    PrepareProgramFolder();
    // This process owns the folder now (the instance lock): no replace of
    // another is under way in it.
    platform::RemoveReplaceLeftovers(ProgramFolder(), kReplacedFiles);
    ReportUnwritableProgramFolder();

    const std::string pipePath = platform::RunDir() + "/" + kLogPipeName;
    std::string pipeError;
    if (!platform::EnsureDir(platform::RunDir()) || !m_LogPipes.Start(pipePath, pipeError))
        WriteLogLine(FormatResourceString(TextId::LivePipeFailed, pipePath.c_str(),
                                          pipeError.empty() ? platform::ErrnoText().c_str() : pipeError.c_str()));

    WriteLogLine(FormatResourceString(TextId::Starting));
    const bool settingsLoaded = LoadSettings();
    if (Enable_Eventlog)
        LogInfo(FormatResourceString(TextId::ServiceStarted));

    m_Cycle->LoadMessageQueue();
    m_Cycle->LoadIpCache();

    m_bIdle = true;
    m_LastPass = m_LastCycle = m_LastClockReading = m_Now();
    m_LastSteadyReading = platform::EventLoop::ForThisThread().GetClock().Now();
    m_Cycle->m_bCycleRunning = false;

    if (Enable_Antivirus != kAntivirusOff) {
        StartVirusEngine();
        StoreSetting(&Zelmor_Configuration::AV_Current_Version, *this);
    }

    // The settings load listed "Default", "Automatic" and then the machine's addresses.
    m_LocalAddresses.clear();
    for (std::size_t i = 2; i < LocalAddresses.size() && m_LocalAddresses.size() < kMaxLocalAddresses; ++i)
        m_LocalAddresses.push_back(LocalAddresses[i]);
    // Without the settings store no administrator can log in (the password
    // lives there), and without addresses besides loopback no one can reach
    // the ports: the log says which. A port variable that names no port is
    // logged here, once per start.
    const AdminEndpointSettings ports =
        AdminEndpointSettings::FromEnvironment([this](const std::string& line) { WriteLogLine(line); });
    if (!settingsLoaded)
        WriteLogLine(FormatResourceString(TextId::NoAdminWithoutSettings, ports.listenPort, ports.discoveryPort));
    else if (!m_LocalAddresses.empty())
        OpenAdministrationSockets();
    else
        WriteLogLine(FormatResourceString(TextId::NoAdminAddress, ports.listenPort, ports.discoveryPort));

    TestConnection();

    // Between cycles the queue lives only in its file.
    m_Cycle->SaveMessageQueue();
    m_Cycle->ClearMessageQueue();
    m_Cycle->m_bFirstCycle = true;
}

void CZelmorSrvApp::PrepareProgramFolder()
{
    TheMessageStore().SetFolder(platform::ProgramDir() + "/");
    for (const char* folder : kWorkingFolders)
        platform::EnsureDir(ProgramFolder() + folder);
}

void CZelmorSrvApp::ReportUnwritableProgramFolder()
{
    const auto probe = platform::OpenUnnamedFile(ProgramFolder(), 0600);
    if (probe)
        return;
    const std::string text =
        FormatResourceString(TextId::ProgramFolderNotWritable, ProgramFolder().c_str(), probe.error().text.c_str());
    WriteLogLine(text);
    LogError(text);
    m_Control.SetStatusNote(text);
}

void CZelmorSrvApp::RunPass()
{
    const std::time_t now = m_Now();
    if (const int day = DayOfMonth(now); day != m_LastTrimDay) {
        m_LastTrimDay = day;
        TrimFile(kLogFileName, Max_Logfile_Length);
    }

    // Socket notifications and posted messages that are ready.
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    while (loop.Pump(0)) {
    }

    const std::time_t passTime = ReadScheduleClock();
    if (passTime != m_LastPass || m_bRunNow) {
        m_LastPass = passTime;
        // A configuration that arrives while the relay waits for its server
        // is held, as during a cycle: the relay reads the settings throughout.
        m_bIdle = false;
        m_bRelayGateRunning = true;
        m_Cycle->SendOutgoingIfDue(false);
        m_bRelayGateRunning = false;
        m_bIdle = true;
        // A configuration that arrived during the send with a request for a
        // cycle goes first, as it would have been applied first.
        if (m_bRunNow)
            ApplyPendingConfiguration();
        ReloadIfUpdated();
        const bool dialupActive = CheckDialupTrigger();
        if (m_bIdle &&
            DecideCycle(*this, passTime, m_LastCycle, dialupActive, m_bRunNow || m_bRunNowWaiting) != CycleReason::None)
            RunScheduledCycle();
    }
    ApplyPendingConfiguration();
}

void CZelmorSrvApp::WaitForNextPass()
{
    platform::EventLoop::ForThisThread().Pump(kPassMillis);
}

void CZelmorSrvApp::ShutDown()
{
    ClearSchedule();
    ClearAccounts();
    m_Cycle->ClearSentIds();
    m_Cycle->ClearMessageQueue();
    ClearRules();
    ClearSpamservers();
    m_Cycle->ClearIpCache();
    m_Cycle->ClearDownloadedUids();
    ClearExchangedDomains();
    ClearWhitelistWords();
    ClearBlacklistWords();
    CloseAdministrationSockets();
    if (Enable_Eventlog)
        LogInfo(FormatResourceString(TextId::ServiceTerminated));
    // No stop may reach this thread any more; what one posted runs now.
    m_Control.SetStopWaker(nullptr);
    m_Control.SetPassWaker(nullptr);
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    while (loop.Pump(0)) {
    }
}

bool CZelmorSrvApp::LoadSettings()
{
    const auto status = LoadConfiguration();
    if (status) {
        if (!m_LoadFailure.empty())
            m_Control.SetStatusNote({});
        m_LoadFailure.clear();
        return true;
    }
    // The service goes on with the settings it has (the defaults at start-up).
    const std::string text = Message(TextId::SettingsNotStored, status.text);
    if (text != m_LoadFailure) {
        m_LoadFailure = text;
        WriteLogLine(text);
        LogError(text);
        m_Control.SetStatusNote(text);
    }
    return false;
}

void CZelmorSrvApp::ReloadIfUpdated()
{
    if (!GetRegBool(kConfigurationKey, kGeneral, "Updated", false))
        return;
    // The load clears "Updated" in the same store transaction; a load that
    // fails leaves it set, so the next pass tries again.
    if (LoadSettings())
        WriteLogLine(FormatResourceString(TextId::UpdatedConfiguration));
}

void CZelmorSrvApp::RunScheduledCycle()
{
    const bool runNow = m_bRunNow.exchange(false) || m_bRunNowWaiting;
    // Settings that could not be read are not taken for empty ones: a due
    // cycle loads them again first, and while that fails it fetches nothing
    // and says why (instead of reporting that no host is configured). A
    // run-now request is not used up by that: it waits for a load that
    // succeeds, said once.
    if (!m_LoadFailure.empty() && !LoadSettings()) {
        if (!m_bRunNowWaiting)
            WriteLogLine(m_LoadFailure);
        m_bRunNowWaiting = runNow;
        m_LastCycle = ReadScheduleClock();
        return;
    }
    m_bRunNowWaiting = false;
    const int mode = runNow ? m_RunNowMode.value_or(0) : 0;
    m_RunNowMode.reset();
    m_bIdle = false;
    WriteLogLine(FormatResourceString(TextId::CycleStarted));
    RunMailCycle(mode);
    WriteLogLine(FormatResourceString(TextId::CycleEnded));
    m_bIdle = true;
    m_LastCycle = ReadScheduleClock();
}

std::time_t CZelmorSrvApp::ReadScheduleClock()
{
    const std::time_t now = m_Now();
    const platform::Millis steady = platform::EventLoop::ForThisThread().GetClock().Now();
    // The wall clock as it would read now had nobody changed it; whole
    // seconds of both, so an unchanged clock never looks set back.
    const std::time_t expected = m_LastClockReading + static_cast<std::time_t>((steady - m_LastSteadyReading) / 1000);
    // Whole seconds of two clocks, one of them slewed by NTP, can differ by
    // one without anybody changing the clock: only more is a change.
    constexpr std::time_t kRoundingSeconds = 1;
    if (now + kRoundingSeconds < expected) {
        // The waiting time counts on from where it was: the end of the last
        // cycle moves back with the clock, so the next cycle comes when it
        // would have come.
        const std::time_t setBack = expected - now;
        m_LastCycle -= setBack;
        WriteLogLine(FormatResourceString(TextId::ClockSetBack, static_cast<long long>(setBack)));
    }
    m_LastClockReading = now;
    m_LastSteadyReading = steady;
    return now;
}

void CZelmorSrvApp::ApplyPendingConfiguration()
{
    if (!m_bIdle || !m_ConfigTransfer.m_bConfigPending)
        return;
    m_ConfigTransfer.ApplyPendingConfig();
    for (const std::string& note : m_ConfigTransfer.TakeHeldNotes())
        WriteLogLine(note);
}

// ---- Log writer -------------------------------------------------------------------

void CZelmorSrvApp::WriteLogLine(const std::string& text)
{
    const LocalTimeTexts::Texts& now = m_LogTimes.For(m_Now());
    std::string line = MakeLogLine(now.stamp, text);
    line += '\n';
    if (now.date != Current_Logfile_Date) {
        Datafile_Warning_Sent = false;
        if (Logfileoption == kDailyLogFiles)
            MoveToDatedLogFile(ProgramFolder(), Current_Logfile_Date);
        Current_Logfile_Date = now.date;
        StoreSetting(&Zelmor_Configuration::Current_Logfile_Date, *this);
    }
    m_LogFile.Append(ProgramFolder() + kLogFileName, line);
    m_LogPipes.Publish(line);
    if (m_pAdmin)
        m_pAdmin->PublishLogLine(line);
}

void CZelmorSrvApp::Trigger(int mode)
{
    // A trigger during a cycle is dropped: the administrator sees that cycle.
    // The relay's send between cycles is no cycle the administrator could
    // see: what is asked meanwhile runs after it.
    if (!m_bIdle && !m_bRelayGateRunning)
        return;
    // Asked as control 128 asks, so the pass runs it the same way: after the
    // reload of changed settings, and not before a load succeeds.
    if (!m_RunNowMode)
        m_RunNowMode = mode;
    m_bRunNow = true;
}

void CZelmorSrvApp::HostCycleHooks::LogWarningEvent(const std::string& text)
{
    LogWarning(text);
}

void CZelmorSrvApp::FlushLogPipes()
{
    m_LogPipes.FlushHistory();
}

void CZelmorSrvApp::TrimFile(const std::string& fileName, int limitKb)
{
    if (Logfileoption == kDailyLogFiles)
        return;
    if (std::string error; !TrimLogFile(ProgramFolder() + fileName, limitKb, error))
        WriteLogLine(Message(TextId::FileError, fileName));
}

// ---- Start-up helpers ---------------------------------------------------------------

void CZelmorSrvApp::TestConnection()
{
    // Read when used: the whole load before may have failed.
    LoadStoredSetting(kConfigurationKey, &Zelmor_Configuration::WakeUp_Host, *this);
    LoadStoredSetting(kConfigurationKey, &Zelmor_Configuration::WakeUp_Port, *this);
    if (m_Control.StopRequested() || (!UseHTTPProxy && WakeUp_Host.empty()))
        return;
    try {
        ktSocket socket; // a stop ends its waits (the quit request of the loop)
        socket.m_pSink = this;
        socket.m_nTimeout = kWakeUpTimeoutSeconds;
        const std::string bindAddress = SourceBindAddress(External_source_IP);
        if (!socket.CreateBound(0, SOCK_STREAM, platform::kNotifyAll, bindAddress))
            return;
        const bool connected = UseHTTPProxy ? socket.Connect(HTTPProxy, static_cast<unsigned>(HTTPProxyPort))
                                            : socket.Connect(WakeUp_Host, static_cast<unsigned>(WakeUp_Port));
        if (connected)
            socket.WriteLine("QUIT\r\n");
        socket.Close();
    } catch (const ktException&) {
        // Refused, timed out or closed: the start-up goes on.
    } catch (const std::exception&) {
    }
}

void CZelmorSrvApp::StartVirusEngine()
{
    // Verifies the files and opens the engine; the first cycle loads the
    // signatures (StartVirusEngineForCycle), so the start-up is not held up.
    m_Cycle->m_VirusEngine.SetDatabaseFolder(AV_Database_Folder);
    m_Cycle->m_VirusEngine.LoadVirusEngine(ProgramFolder(), AV_Current_Version);
}
