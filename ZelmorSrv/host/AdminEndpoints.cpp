/*
 * Turns port variables of the environment into endpoint settings, then opens the discovery
 * answerer and after it the TLS administration listener. Each endpoint is kept in a unique_ptr
 * that stays null when its step fails. Every failure and every opened port goes to the shared log
 * sink, and the service carries on without the endpoint that failed. Open first closes whatever an
 * earlier Open left open.
 */
#include "ZelmorSrv/host/AdminEndpoints.h"

#include "common/Dialog_with_Logfile_and_Trigger.h"
#include "common/ktFormat.h"
#include "common/ktUtil.h"
#include "platform/files/Files.h"
#include "platform/net/InterfaceAddresses.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kHighestPort = 65535;

// Whether a port variable may name 0, any free port: a port to listen on
// may, the port answers are sent to may not.
enum class AnyPort { Allowed, NotAllowed };

// The port the variable `name` names; `fixed` when it is unset or names no
// port, which `log` is told.
unsigned PortFromEnvironment(const char* name, unsigned fixed, AnyPort any, const AdminEndpointSettings::Log& log)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return fixed;
    const char* end = text + std::strlen(text);
    unsigned port = 0;
    const auto [stop, error] = std::from_chars(text, end, port);
    const unsigned lowest = any == AnyPort::Allowed ? 0 : 1;
    // from_chars takes decimal digits only, with no sign or spaces. stop != end refuses trailing
    // text such as "80x", text == end refuses an empty value, and a number too large for unsigned
    // sets an error. For example, "0" is kept for the listen port, but the answer port falls back
    // to its fixed value.
    if (error != std::errc() || stop != end || text == end || port < lowest || port > kHighestPort) {
        if (log)
            log(FormatResourceString(TextId::PortVariableInvalid, name, text, static_cast<int>(lowest),
                                     static_cast<int>(fixed)));
        return fixed;
    }
    return port;
}

} // namespace

AdminEndpointSettings AdminEndpointSettings::FromEnvironment(const Log& log)
{
    AdminEndpointSettings settings;
    // Each variable is checked on its own, so one bad value leaves the other ports as they are
    // named.
    settings.listenPort = PortFromEnvironment(kListenPortVariable, kListenPort, AnyPort::Allowed, log);
    settings.discoveryPort = PortFromEnvironment(kDiscoveryPortVariable, kDiscoveryPort, AnyPort::Allowed, log);
    settings.answerPort =
        PortFromEnvironment(kAnswerPortVariable, ktSocket_Answer_Broadcast::kAnswerPort, AnyPort::NotAllowed, log);
    return settings;
}

AdminEndpoints::AdminEndpoints(Dialog_with_Logfile_and_Trigger& sink) : m_Sink(sink) {}

AdminEndpoints::~AdminEndpoints()
{
    Close();
}

void AdminEndpoints::Open(AdminEndpointSettings settings)
{
    // Reopening with new settings first drops both endpoints, so no endpoint of an earlier Open
    // stays beside the new ones.
    Close();
    // The discovery answer first: the listener's fingerprint line then tells
    // that both endpoints are ready.
    if (settings.answerDiscovery)
        OpenAnswerer(settings);
    // The listener is opened even when the answerer was skipped or failed to open.
    OpenListener(settings);
}

void AdminEndpoints::OpenAnswerer(const AdminEndpointSettings& settings)
{
    // 0 means no interface restriction and is passed to Open as such.
    unsigned interfaceIndex = 0;
    if (!settings.bindAddress.empty()) {
        interfaceIndex = platform::InterfaceIndexOfAddress(settings.bindAddress);
        // A bind address that no local interface holds leaves discovery closed instead of
        // answering on every interface.
        if (interfaceIndex == 0) {
            m_Sink.WriteLogLine(FormatResourceString(TextId::DiscoveryFailed, static_cast<int>(settings.discoveryPort),
                                                     ("no interface holds " + settings.bindAddress).c_str()));
            return;
        }
    }
    auto answerer = std::make_unique<ktSocket_Answer_Broadcast>();
    answerer->m_pSink = &m_Sink;
    answerer->m_nAnswerPort = settings.answerPort;
    if (!answerer->Open(settings.discoveryPort, interfaceIndex)) {
        m_Sink.WriteLogLine(FormatResourceString(TextId::DiscoveryFailed, static_cast<int>(settings.discoveryPort),
                                                 platform::ErrnoText(answerer->LastError()).c_str()));
        return;
    }
    m_Sink.WriteLogLine(FormatResourceString(TextId::DiscoveryPortOpen, static_cast<int>(answerer->Port()),
                                             static_cast<int>(settings.answerPort)));
    // Stored only after Open succeeded; a failed answerer is destroyed on return and Answerer()
    // stays null.
    m_Answerer = std::move(answerer);
}

void AdminEndpoints::OpenListener(AdminEndpointSettings& settings)
{
    const int port = static_cast<int>(settings.listenPort);
    // Without a hash function, or with an empty hash, nobody could log in, so the listener is not
    // opened at all.
    if (!settings.viewer.passwordHash || settings.viewer.passwordHash().empty()) {
        m_Sink.WriteLogLine(FormatResourceString(TextId::AdminNoPassword, port));
        return;
    }
    // Loads the key and certificate from the folder, or creates them for the local host name; a
    // status that tests false carries its reason in text.
    if (const platform::TlsIdentityStatus loaded = m_Identity.LoadOrCreate(
            settings.certificateFolder, AdminEndpointSettings::kCertificateName, GetLocalHostName());
        !loaded) {
        m_Sink.WriteLogLine(FormatResourceString(TextId::AdminCertificateFailed, loaded.text.c_str()));
        return;
    }
    // settings is Open's own copy, so only that copy points at m_Identity. m_Identity is declared
    // before m_Listener and is therefore destroyed after it.
    settings.viewer.identity = &m_Identity;
    auto listener = std::make_unique<ktSocket_Master_Viewer>(settings.viewer);
    listener->m_pSink = &m_Sink;
    if (!listener->Open(settings.listenPort, settings.bindAddress)) {
        const std::string reason = platform::ErrnoText(listener->LastError());
        // A chosen address is named with its setting: it is the likelier cause.
        m_Sink.WriteLogLine(settings.bindAddress.empty()
                                ? FormatResourceString(TextId::AdminListenFailed, port, reason.c_str())
                                : FormatResourceString(TextId::AdminAddressUnusable, port, settings.bindAddress.c_str(),
                                                       reason.c_str()));
        return;
    }
    // Moved in before the log lines so that Port() is read from the kept listener; with port 0 it
    // shows the port actually assigned.
    m_Listener = std::move(listener);
    // Logged only once the listener accepts connections: whoever waits for
    // these lines may connect at once.
    m_Sink.WriteLogLine(FormatResourceString(TextId::AdminPortOpen, static_cast<int>(m_Listener->Port())));
    m_Sink.WriteLogLine(FormatResourceString(TextId::AdminFingerprint,
                                             platform::FingerprintInGroups(m_Identity.Fingerprint(), ' ').c_str()));
}

void AdminEndpoints::Close()
{
    m_Answerer.reset();
    m_Listener.reset();
}

void AdminEndpoints::PublishLogLine(const std::string& line)
{
    // Lines logged while no listener is open are dropped here.
    if (m_Listener)
        m_Listener->PublishLogLine(line);
}
