// The administration listener's end of one connection (ktSocket_Viewer) fed
// with what a client sends over TLS: the login line, then the commands. The
// input's first byte chooses whether the client first sends the right
// password line (bit 0; it then waits for the greeting); the rest is what the
// client sends, its sections (kSectionEnd, FuzzSupport.h) one TLS record
// each, each read by the service before the next is sent.
//
// Nothing is granted without a valid login: unless the right password line
// was sent, or the input holds the password, the client receives nothing at
// all (no greeting, no log, no answer to a command), no mail cycle is
// triggered and no configuration is imported or exported.

#include "ZelmorSrv/host/ktSocket_Master_Viewer.h"
#include "ZelmorSrv/host/ktSocket_Viewer.h"
#include "config/ConfigChunkTransfer.h"
#include "platform/crypto/PasswordHash.h"
#include "platform/net/TlsClient.h"
#include "platform/net/TlsServerIdentity.h"
#include "tests/fuzz/CycleFuzzSetup.h"

namespace {

constexpr std::string_view kPassword = "correct horse battery";
// Pumps of the event loop while waiting for the dialogue to settle; each lets
// kPumpMillis of the manual clock pass, enough for every timer of the
// connection (password check, refusal delay, login time, command completion).
constexpr int kSettlePumps = 30;
constexpr platform::Millis kPumpMillis = 1000;

struct SettingsHolder {
    Zelmor_Configuration settings;
};

// The service as an administration connection sees it: triggers and the
// configuration exchange, counted; an import is kept in memory only.
class AdminSink : private SettingsHolder,
                  public Dialog_with_Logfile_and_Trigger,
                  public class_with_saveload_config,
                  public ConfigTransferOwner {
public:
    void WriteLogLine(const std::string&) override {}
    void Trigger(int) override { ++triggers; }
    void SaveConfigToChunks() override
    {
        ++exports;
        transfer.SaveConfigToChunks(m_Chunks);
    }
    void LoadConfigFromChunks() override
    {
        ++imports;
        transfer.LoadConfigFromChunks(m_Chunks);
    }
    ConfigChunkTransfer& ConfigTransfer() override { return transfer; }

    const bool idle = true;
    ConfigChunkTransfer transfer{settings, idle, [this](Zelmor_Configuration&, const Zelmor_Configuration&, auto&) {
                                     ++saves;
                                     return platform::RegistryStatus{};
                                 }};

    int triggers = 0;
    int exports = 0;
    int imports = 0;
    int saves = 0;
};

// The administrator's end: a TLS client on the same event loop that collects
// what arrives.
class AdminClient : public platform::AsyncSocket {
public:
    bool Open(unsigned port)
    {
        return Create(0, SOCK_STREAM, platform::kNotifyAll, "127.0.0.1") && m_Tls.PreparePinned(*this) &&
               (Connect("127.0.0.1", port) || LastError() == EINPROGRESS);
    }
    // Advances the handshake; true once it is done.
    bool Handshake() { return !m_bClosed && (m_Tls.HandshakeDone() || m_Tls.Handshake() == platform::TlsStatus::Done); }
    // Sends as much of `bytes` as the connection takes now; the count.
    std::size_t Write(std::string_view bytes)
    {
        std::size_t sent = 0;
        if (!m_bClosed && m_Tls.Write(bytes.data(), bytes.size(), sent) != platform::TlsStatus::Done)
            sent = 0;
        return sent;
    }
    void OnReceive(int) override
    {
        if (!m_Tls.HandshakeDone())
            return;
        char buffer[4096];
        for (;;) {
            std::size_t got = 0;
            const platform::TlsStatus status = m_Tls.Read(buffer, sizeof buffer, got);
            if (status == platform::TlsStatus::Done) {
                received.append(buffer, got);
                continue;
            }
            if (status != platform::TlsStatus::WouldBlock)
                m_bClosed = true;
            return;
        }
    }
    void OnClose(int) override
    {
        OnReceive(0);
        m_bClosed = true;
    }
    bool Closed() const { return m_bClosed; }

    std::string received;

private:
    platform::TlsClient m_Tls;
    bool m_bClosed = false;
};

const platform::TlsServerIdentity& Identity()
{
    static const platform::TlsServerIdentity& identity = []() -> const platform::TlsServerIdentity& {
        static platform::TlsServerIdentity made;
        FUZZ_CHECK(made.LoadOrCreate(FreshProgramFolder(), "admin", "fuzz.example"));
        return made;
    }();
    return identity;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string hash = platform::MakePasswordHash(std::string(kPassword), platform::kMinIterations);
    platform::EventLoop& loop = platform::EventLoop::ForThisThread();
    FuzzInput input(data, size);
    const std::uint8_t options = input.TakeByte();
    const bool withPassword = (options & 1) != 0;
    const std::vector<std::string_view> sections = SplitSections(input.Rest());
    // The service joins the reads of a login line: the password may span sections.
    std::string sent;
    for (const std::string_view section : sections)
        sent += section;
    const bool mayGetIn = withPassword || sent.find(kPassword) != std::string::npos;

    ViewerSettings settings;
    settings.identity = &Identity();
    settings.passwordHash = [] { return hash; };
    settings.history = [] { return std::vector<std::string>{"an old log line\n"}; };
    AdminSink sink;
    ktSocket_Master_Viewer listener(settings);
    listener.m_pSink = &sink;
    FUZZ_CHECK(listener.Open(0, "127.0.0.1"));
    AdminClient client;
    FUZZ_CHECK(client.Open(listener.Port()));
    for (int pump = 0; pump < kSettlePumps && !client.Handshake(); ++pump)
        loop.Pump(kPumpMillis);
    FUZZ_CHECK(client.Handshake());

    // What the client sends before the greeting is dropped: it waits for it.
    if (withPassword) {
        client.Write(std::string(kPassword) + "\r\n");
        for (int pump = 0; pump < kSettlePumps && client.received.empty() && !client.Closed(); ++pump)
            loop.Pump(kPumpMillis);
        FUZZ_CHECK(client.received.starts_with("Connected to Zelmor service on"));
    }
    for (std::string_view section : sections) {
        for (int pump = 0; pump < kSettlePumps && !section.empty() && !client.Closed(); ++pump) {
            section.remove_prefix(client.Write(section));
            loop.Pump(0);
        }
    }
    for (int pump = 0; pump < kSettlePumps && !client.Closed(); ++pump)
        loop.Pump(kPumpMillis);

    if (!mayGetIn) {
        FUZZ_CHECK(client.received.empty());
        FUZZ_CHECK(sink.triggers == 0 && sink.exports == 0 && sink.imports == 0 && sink.saves == 0);
    }
    return 0;
}
