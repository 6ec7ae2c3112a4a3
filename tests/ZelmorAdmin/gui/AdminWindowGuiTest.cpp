// The main window against the built service, each test in a network
// namespace of its own: connecting with the certificate question and the
// password, the live log, the trigger, the configuration round trip through
// the sheet, the refusals shown, the local service through its live-log
// socket and the settings store; and the single-instance guard.

#include "ZelmorAdmin/AdminText.h"
#include "ZelmorAdmin/CHistoryEdit.h"
#include "ZelmorAdmin/CZelmorAdminDlg.h"
#include "ZelmorAdmin/ConfigExchange.h"
#include "ZelmorAdmin/TrustStore.h"
#include "ZelmorAdmin/cSingleInstance.h"
#include "ZelmorAdmin/ktSocket_Broadcaster.h"
#include "ZelmorSrv/host/AdminEndpoints.h"
#include "ZelmorSrv/settings/SettingsCommand.h"
#include "common/ktUtil.h"
#include "platform/net/TlsServerIdentity.h"
#include "platform/ui/Controls.h"
#include "tests/e2e/RunningService.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "tests/support/FakeAdminService.h"
#include "tests/support/LargestConfiguration.h"
#include "tests/support/NetworkNamespace.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <sstream>

namespace {

constexpr int kWaitMillis = 20000;

class AdminWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window's network thread starts from this thread, so it lives
        // in the namespace too; every test gets a fresh one.
        const std::string why = EnterNetworkNamespace(true);
        if (!why.empty())
            GTEST_SKIP() << "no network namespace for the service's broadcasts: " << why;
        service = std::make_unique<RunningService>();
        // A complete Postmaster address: the sheet has nothing to warn about.
        SetRegString(kConfigurationKey, "SMTP", "Postmaster", "postmaster@example.com");
    }

    void TearDown() override { service.reset(); }

    AdminWindowOptions Options(const std::string& preset)
    {
        AdminWindowOptions options;
        options.presetHost = preset;
        options.adminPort = service->environment.adminPort;
        options.answerPort = service->environment.answerPort;
        options.probePort = service->environment.discoveryPort;
        options.trustFile = service->root / "trusted-services";
        options.findLocalService = preset.empty();
        return options;
    }

    static void UsePassword(CZelmorAdminDlg& window, const std::string& password)
    {
        window.m_AskPassword = [password](const std::string&) { return std::optional<std::string>(password); };
    }

    static bool LogShows(CZelmorAdminDlg& window, const char* text)
    {
        return QTest::qWaitFor([&] { return window.LogEdit().toPlainText().contains(text); }, kWaitMillis);
    }

    // Presses OK (or `button`) in the configuration sheet once it shows,
    // after `look` has seen it.
    void PressOkInTheSheet(bool& pressed, const char* button = "IDOK", std::function<void(QDialog&)> look = {})
    {
        sheetPoll.disconnect();
        QObject::connect(&sheetPoll, &QTimer::timeout, [this, &pressed, button, look = std::move(look)] {
            auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (sheet == nullptr || sheet->windowTitle() != "Zelmor Configuration")
                return;
            pressed = true;
            sheetPoll.stop();
            if (look)
                look(*sheet);
            sheet->findChild<QPushButton*>(button)->click();
        });
        sheetPoll.start(20);
    }

    static std::string StoredText()
    {
        Zelmor_Configuration settings;
        EXPECT_TRUE(settings.LoadConfiguration());
        return settings.ConfigToText();
    }

    std::unique_ptr<RunningService> service;
    QTimer sheetPoll;
    // A sheet that opens when it should not, or that the poll misses, fails
    // the test instead of holding its wait for ever.
    ModalWatchdog watchdog{kWaitMillis};
};

TEST_F(AdminWindowTest, RemoteServiceIsTrustedTriggeredAndItsConfigurationRoundTripsThroughTheSheet)
{
    // The signature folder is not in the configuration text: the remote
    // sheet shows it read-only, and the service keeps its own.
    SetRegString(kConfigurationKey, "Antivirus", "AV_Database_Folder", "/var/lib/clamav");
    ASSERT_TRUE(service->Start());
    RecordingMessageBoxes boxes(platform::ui::kResultYes);
    CZelmorAdminDlg window(Options("  127.0.0.1 "));
    UsePassword(window, RunningService::kPassword);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find(platform::FingerprintInGroups(service->fingerprint, '\n')), std::string::npos)
        << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].buttons, platform::ui::MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(TrustStore(service->root / "trusted-services").Lookup("127.0.0.1"), service->fingerprint);
    EXPECT_EQ(window.ServerList().item(0)->text().toStdString(), "Zelmor \\ 127.0.0.1");
    ASSERT_TRUE(LogShows(window, "Connected to Zelmor service on"));

    window.findChild<QPushButton*>("TriggerButton")->click();
    EXPECT_TRUE(LogShows(window, "Mail cycle ended"));

    const std::string before = StoredText();
    bool pressed = false;
    bool folderReadOnly = false;
    PressOkInTheSheet(pressed, "IDOK", [&folderReadOnly](QDialog& sheet) {
        auto& tabs = *sheet.findChild<QTabWidget*>();
        for (int i = 0; i < tabs.count(); ++i)
            if (tabs.tabText(i) == "Antivirus")
                tabs.setCurrentIndex(i);
        const auto* folder = platform::ui::FindControl<QLineEdit>(sheet, 1043);
        folderReadOnly = folder != nullptr && folder->isReadOnly();
    });
    window.findChild<QPushButton*>("ConfigureButton")->click();
    EXPECT_TRUE(window.ExchangeRunning());
    EXPECT_FALSE(window.ServerList().isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed && !window.ExchangeRunning(); }, kWaitMillis));
    EXPECT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text;
    EXPECT_EQ(window.WorkingCopy().ConfigToText(), before);
    EXPECT_EQ(StoredText(), before);
    EXPECT_TRUE(folderReadOnly);
    EXPECT_EQ(GetRegString(kConfigurationKey, "Antivirus", "AV_Database_Folder", ""), "/var/lib/clamav");
    EXPECT_TRUE(window.ServerList().isEnabled());

    // Cancel in the progress window ends the exchange: no sheet, no message,
    // even when the fetch was complete before the cancel was handled (a sheet
    // shown by mistake is cancelled, so the test cannot hang in it).
    bool sheetShown = false;
    PressOkInTheSheet(sheetShown, "IDCANCEL");
    window.findChild<QPushButton*>("ConfigureButton")->click();
    auto* progress = window.findChild<QDialog*>("Dia_Communication_Progress");
    ASSERT_NE(progress, nullptr);
    progress->findChild<QPushButton*>("IDCANCEL")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.ExchangeRunning(); }, kWaitMillis));
    EXPECT_FALSE(sheetShown);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(window.findChild<QPushButton*>("ConfigureButton")->isEnabled());

    // The live log goes on after the exchange.
    window.findChild<QPushButton*>("TriggerButton")->click();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.LogEdit().toPlainText().count("Mail cycle ended") == 2; }, kWaitMillis));
}

namespace {

void ShowTab(QDialog& sheet, const char* caption)
{
    auto& tabs = *sheet.findChild<QTabWidget*>();
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.tabText(i) == caption)
            tabs.setCurrentIndex(i);
}

// The text of the line edit `id` on the tab `caption`; `typed` replaces it
// when given.
std::string EditOnTab(QDialog& sheet, const char* caption, int id, const char* typed = nullptr)
{
    ShowTab(sheet, caption);
    auto* edit = platform::ui::FindControl<QLineEdit>(sheet, id);
    if (edit == nullptr)
        return "(no control)";
    std::string shown = edit->text().toStdString();
    if (typed != nullptr)
        edit->setText(typed);
    return shown;
}

constexpr int kPostmasterEdit = 1011;

} // namespace

// The service's configuration is all but a few bytes as long as the exchange
// carries; a longer Postmaster address makes the edited text too long to go
// back. The reason is shown and the sheet opens again with the edit; nothing
// is sent.
TEST_F(AdminWindowTest, UploadThatCannotGoBackReopensTheSheetWithTheEditsAndTheReason)
{
    const char* const kLongerPostmaster = "the.postmaster.of.the.whole.company@mail.department.example.com";
    Zelmor_Configuration big;
    ASSERT_TRUE(big.LoadConfiguration());
    FillWordListsToLength(big, kMaxExchangeText - 10);
    Zelmor_Configuration edited(big);
    edited.Postmaster = kLongerPostmaster;
    ASSERT_GT(edited.ConfigToText().size(), kMaxExchangeText);
    ASSERT_TRUE(big.SaveConfiguration());
    ASSERT_TRUE(service->Start());
    const std::string before = StoredText();

    RecordingMessageBoxes boxes(platform::ui::kResultYes);
    CZelmorAdminDlg window(Options("127.0.0.1"));
    UsePassword(window, RunningService::kPassword);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    const std::size_t boxesBefore = boxes.shown.size();

    // The first sheet gets the edit and OK, the second is looked at and cancelled.
    std::vector<std::string> shown;
    QObject::connect(&sheetPoll, &QTimer::timeout, [&] {
        auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (sheet == nullptr || sheet->windowTitle() != "Zelmor Configuration" || sheet->property("seen").toBool())
            return;
        sheet->setProperty("seen", true);
        const bool first = shown.empty();
        shown.push_back(EditOnTab(*sheet, "General", kPostmasterEdit, first ? kLongerPostmaster : nullptr));
        if (!first)
            sheetPoll.stop();
        sheet->findChild<QPushButton*>(first ? "IDOK" : "IDCANCEL")->click();
    });
    sheetPoll.start(20);
    window.findChild<QPushButton*>("ConfigureButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2 && !window.ExchangeRunning(); }, kWaitMillis))
        << shown.size() << " sheets; last box: " << boxes.shown.back().text;

    ASSERT_EQ(boxes.shown.size(), boxesBefore + 1);
    const std::string& reason = boxes.shown.back().text;
    EXPECT_NE(reason.find("too long to be exchanged"), std::string::npos) << reason;
    EXPECT_NE(reason.find("opens again"), std::string::npos) << reason;
    EXPECT_EQ(shown, (std::vector<std::string>{"postmaster@example.com", kLongerPostmaster}));
    EXPECT_EQ(StoredText(), before);
}

// The service goes away between the fetch and OK. While it is away, OK says
// why the edits did not go and opens the sheet again with them; once it is
// back, OK connects again as Reconnect does and sends them.
TEST_F(AdminWindowTest, EditsSurviveTheServiceGoingAwayBeforeOk)
{
    ASSERT_TRUE(service->Start());
    RecordingMessageBoxes boxes(platform::ui::kResultYes);
    CZelmorAdminDlg window(Options("127.0.0.1"));
    UsePassword(window, RunningService::kPassword);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    const std::size_t boxesBefore = boxes.shown.size();

    // The first sheet gets the edit, the service stops, OK. The sheets that
    // open again are looked at; the service is started again (without
    // waiting, so a sheet may open again while it starts), OK.
    std::vector<std::string> shown;
    QObject::connect(&sheetPoll, &QTimer::timeout, [&] {
        auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (sheet == nullptr || sheet->windowTitle() != "Zelmor Configuration" || sheet->property("seen").toBool())
            return;
        sheet->setProperty("seen", true);
        const bool first = shown.empty();
        shown.push_back(EditOnTab(*sheet, "General", kPostmasterEdit, first ? "edited@example.com" : nullptr));
        if (first)
            service->service.Stop();
        else if (shown.size() == 2)
            service->service.Start({ZELMOR_SRV_BINARY, "-debug"}, service->output);
        sheet->findChild<QPushButton*>("IDOK")->click();
    });
    sheetPoll.start(20);
    window.findChild<QPushButton*>("ConfigureButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 2 && !window.ExchangeRunning(); }, kWaitMillis))
        << shown.size() << " sheets; last box: " << boxes.shown.back().text;
    sheetPoll.stop();
    ASSERT_GE(boxes.shown.size(), boxesBefore + 1);
    EXPECT_NE(boxes.shown[boxesBefore].text.find("opens again"), std::string::npos) << boxes.shown[boxesBefore].text;
    EXPECT_EQ(shown.front(), "postmaster@example.com");
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], "edited@example.com") << i;
    EXPECT_EQ(window.CurrentLink(), CZelmorAdminDlg::Link::Remote);
    EXPECT_EQ(GetRegString(kConfigurationKey, "SMTP", "Postmaster", ""), "edited@example.com");
    EXPECT_TRUE(service->LogShows("Configuration changed by the administrator at 127.0.0.1: SMTP\\Postmaster."));
}

TEST_F(AdminWindowTest, ChangedCertificateAndWrongPasswordAreShownAndConnectNothing)
{
    ASSERT_TRUE(service->Start());
    std::string error;
    ASSERT_TRUE(TrustStore(service->root / "trusted-services").Remember("127.0.0.1", "00:11", error));
    {
        RecordingMessageBoxes boxes(platform::ui::kResultNo);
        CZelmorAdminDlg window(Options("127.0.0.1"));
        int asked = 0;
        window.m_AskPassword = [&](const std::string&) {
            ++asked;
            return std::optional<std::string>(RunningService::kPassword);
        };
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.empty(); }, kWaitMillis));
        EXPECT_NE(boxes.shown[0].text.find("CHANGED"), std::string::npos);
        EXPECT_NE(boxes.shown[0].text.find(platform::FingerprintInGroups(service->fingerprint, '\n')),
                  std::string::npos);
        EXPECT_EQ(boxes.shown[0].buttons, platform::ui::MessageButtons::YesNoDefaultNo);
        EXPECT_EQ(window.CurrentLink(), CZelmorAdminDlg::Link::None);
        EXPECT_EQ(asked, 0); // the certificate comes before the password
        EXPECT_FALSE(window.findChild<QPushButton*>("ConfigureButton")->isEnabled());
        EXPECT_TRUE(window.findChild<QPushButton*>("ReconnectButton")->isEnabled());
        EXPECT_EQ(window.StateText(), AdminText(AdminTextId::StateNotTrusted, "127.0.0.1"));
    }
    ASSERT_TRUE(TrustStore(service->root / "trusted-services").Remember("127.0.0.1", service->fingerprint, error));
    RecordingMessageBoxes boxes;
    CZelmorAdminDlg window(Options("127.0.0.1"));
    // A wrong password, then the right one when asked again.
    std::vector<std::string> passwords = {"wrong password", RunningService::kPassword};
    window.m_AskPassword = [&](const std::string&) -> std::optional<std::string> {
        if (passwords.empty())
            return std::nullopt;
        std::string next = passwords.front();
        passwords.erase(passwords.begin());
        return next;
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, AdminText(AdminTextId::WrongPassword, "127.0.0.1"));
    EXPECT_EQ(window.StateText(), AdminText(AdminTextId::StateConnected, "127.0.0.1"));

    // The service goes away: the window says so and offers to reconnect,
    // which asks for the password again (here: cancelled).
    service->service.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::None; }, kWaitMillis));
    EXPECT_EQ(window.StateText(), AdminText(AdminTextId::StateLost, "127.0.0.1"));
    EXPECT_FALSE(window.findChild<QPushButton*>("TriggerButton")->isEnabled());
    EXPECT_TRUE(window.findChild<QPushButton*>("ReconnectButton")->isEnabled());
    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(service->LogShows("Administration certificate fingerprint", 2)); // the new start's
    passwords = {RunningService::kPassword};
    window.findChild<QPushButton*>("ReconnectButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    EXPECT_TRUE(window.findChild<QPushButton*>("TriggerButton")->isEnabled());
}

// Answers every box as Enter would: with its default button.
class PressEnter final : public platform::ui::MessageBoxService {
public:
    PressEnter() { platform::ui::SetMessageBoxService(this); }
    ~PressEnter() override { platform::ui::SetMessageBoxService(nullptr); }
    PressEnter(const PressEnter&) = delete;
    PressEnter& operator=(const PressEnter&) = delete;

    int Show(QWidget*, const std::string& text, const std::string&, platform::ui::MessageIcon,
             platform::ui::MessageButtons buttons) override
    {
        shown.emplace_back(text, buttons);
        switch (buttons) {
        case platform::ui::MessageButtons::YesNo:
            return platform::ui::kResultYes;
        case platform::ui::MessageButtons::YesNoDefaultNo:
            return platform::ui::kResultNo;
        case platform::ui::MessageButtons::Ok:
        case platform::ui::MessageButtons::OkCancel:
            break;
        }
        return platform::ui::kResultOk;
    }

    std::vector<std::pair<std::string, platform::ui::MessageButtons>> shown;
};

// A fake service on another address answers discovery with the real
// service's host name. Both answers are listed with their addresses; the
// fake's certificate differs from the one trusted for that name, so choosing
// it shows the changed-certificate warning, whose default is No; the
// password is not asked for and the fake never receives a byte. The real
// service, chosen again, logs in. The fake starts answering only once the
// real service's answer was listed and logged in, so the test does not hang
// on which answer comes first.
TEST_F(AdminWindowTest, FakeServiceWithTheRealNameGetsTheWarningAndNoPassword)
{
    ASSERT_TRUE(service->Start("10.77.1.2"));
    const std::string name = GetLocalHostName();
    std::string error;
    ASSERT_TRUE(TrustStore(service->root / "trusted-services").Remember(name, service->fingerprint, error));

    PressEnter boxes;
    AdminWindowOptions options = Options("");
    options.findLocalService = false;
    CZelmorAdminDlg window(options);
    int asked = 0;
    window.m_AskPassword = [&](const std::string&) {
        ++asked;
        return std::optional<std::string>(RunningService::kPassword);
    };
    window.show();
    const QString fakeEntry = QString::fromStdString(name + " \\ 10.77.2.2");
    const QString realEntry = QString::fromStdString(name + " \\ 10.77.1.2");
    // The only answer so far fills the empty list and is connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    EXPECT_EQ(window.ServerList().selectedItems().front()->text(), realEntry);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(boxes.shown.empty());

    FakeAdminService fake("10.77.2.2", name, service->environment.adminPort, service->environment.answerPort);
    ASSERT_TRUE(fake.Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.ServerList().findItems(fakeEntry, Qt::MatchExactly).isEmpty(); },
                                kWaitMillis));
    EXPECT_EQ(window.ServerList().count(), 2);
    EXPECT_EQ(window.CurrentLink(), CZelmorAdminDlg::Link::Remote); // a later answer is only listed
    window.ServerList().setCurrentItem(window.ServerList().findItems(fakeEntry, Qt::MatchExactly).front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.empty(); }, kWaitMillis));
    ASSERT_EQ(boxes.shown.size(), 1u);
    const auto& [warning, buttons] = boxes.shown.back();
    EXPECT_NE(warning.find("CHANGED"), std::string::npos) << warning;
    EXPECT_NE(warning.find(name + " (10.77.2.2)"), std::string::npos) << warning;
    EXPECT_NE(warning.find(platform::FingerprintInGroups(fake.Fingerprint(), '\n')), std::string::npos);
    EXPECT_EQ(buttons, platform::ui::MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(window.CurrentLink(), CZelmorAdminDlg::Link::None);
    EXPECT_EQ(asked, 1);
    // The fake counts its handshake once it has read the window's last
    // handshake message, which may be after the window has moved on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.Handshakes() >= 1; }, kWaitMillis));
    EXPECT_EQ(fake.Received(), "");
    // Trust stays with the real certificate.
    EXPECT_EQ(TrustStore(service->root / "trusted-services").Lookup(name), service->fingerprint);

    window.ServerList().setCurrentItem(window.ServerList().findItems(realEntry, Qt::MatchExactly).front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.LogEdit().toPlainText().count("Connected to Zelmor service on") == 2; }, kWaitMillis));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(fake.Received(), "");
}

// Holds the service's fixed ports on every address, as a service that the
// machine runs does.
class FixedPortsHeld {
public:
    FixedPortsHeld()
    {
        Hold(SOCK_STREAM, AdminEndpointSettings::kListenPort);
        Hold(SOCK_DGRAM, AdminEndpointSettings::kDiscoveryPort);
        Hold(SOCK_DGRAM, ktSocket_Broadcaster::kAnswerPort);
    }
    ~FixedPortsHeld()
    {
        for (int socket : sockets)
            close(socket);
    }
    FixedPortsHeld(const FixedPortsHeld&) = delete;
    FixedPortsHeld& operator=(const FixedPortsHeld&) = delete;

    bool held = true;

private:
    void Hold(int type, unsigned port)
    {
        const int socket = ::socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        held = held && socket >= 0 && bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               (type != SOCK_STREAM || listen(socket, 1) == 0);
        if (socket >= 0)
            sockets.push_back(socket);
    }

    std::vector<int> sockets;
};

// Another service holds the fixed ports: the service that the test starts
// and the window use ports of their own, and the window finds the service by
// discovery and logs in.
TEST_F(AdminWindowTest, ServiceAndWindowNeedNotHaveTheFixedPorts)
{
    const FixedPortsHeld other;
    ASSERT_TRUE(other.held);
    ASSERT_TRUE(service->Start("10.77.1.2"));
    RecordingMessageBoxes boxes(platform::ui::kResultYes);
    AdminWindowOptions options = Options("");
    options.findLocalService = false;
    CZelmorAdminDlg window(options);
    UsePassword(window, RunningService::kPassword);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis))
        << window.StateText();
    EXPECT_EQ(window.ServerList().item(0)->text().toStdString(), GetLocalHostName() + " \\ 10.77.1.2");
    EXPECT_TRUE(LogShows(window, ("port " + std::to_string(service->environment.adminPort) + ".").c_str()));
}

TEST_F(AdminWindowTest, LocalServiceShowsItsLiveLogAndTakesTheSheetThroughTheStore)
{
    ASSERT_TRUE(service->Start());
    RecordingMessageBoxes boxes;
    CZelmorAdminDlg window(Options(""));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Local; }, kWaitMillis));
    EXPECT_TRUE(window.ServerList().item(0)->text().endsWith(" \\ local"));
    EXPECT_TRUE(LogShows(window, "Starting Zelmor"));

    window.findChild<QPushButton*>("TriggerButton")->click();
    EXPECT_TRUE(LogShows(window, "Mail cycle ended"));

    bool pressed = false;
    PressOkInTheSheet(pressed);
    window.findChild<QPushButton*>("ConfigureButton")->click();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
    EXPECT_TRUE(LogShows(window, "Updated configuration loaded."));
    // Discovery found the same machine: its answer is not listed twice.
    QTest::qWait(300);
    EXPECT_EQ(window.ServerList().count(), 1);
}

// A change that the settings tool stores while the local sheet is open
// stays: OK stores only what was edited in the sheet. Where both changed the
// same value the sheet's wins, and the window's log names it.
TEST_F(AdminWindowTest, LocalSheetKeepsWhatTheSettingsToolStoredWhileItWasOpen)
{
    ASSERT_TRUE(service->Start());
    RecordingMessageBoxes boxes;
    CZelmorAdminDlg window(Options(""));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Local; }, kWaitMillis));

    bool pressed = false;
    std::string toolOutput;
    PressOkInTheSheet(pressed, "IDOK", [&](QDialog& sheet) {
        EditOnTab(sheet, "General", kPostmasterEdit, "sheet@example.com");
        std::istringstream in;
        std::ostringstream out;
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"set-number", "Schedule", "Schedule_Waittime", "17"},
              std::vector<std::string>{"set", "SMTP", "Postmaster", "tool@example.com"}})
            if (RunSettingsCommand(command, in, out, out) != 0)
                toolOutput += out.str();
    });
    window.findChild<QPushButton*>("ConfigureButton")->click();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(toolOutput, "");
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
    EXPECT_EQ(GetRegDWORD(kConfigurationKey, "Schedule", "Schedule_Waittime", 0), 17u);
    EXPECT_EQ(GetRegString(kConfigurationKey, "SMTP", "Postmaster", ""), "sheet@example.com");
    EXPECT_TRUE(LogShows(window, "now set to your values: SMTP\\Postmaster"));
}

// The local service stops and starts again: the state line says it went
// away and Reconnect is offered; the live log then goes on by itself with
// the new start's lines, and the trigger reaches the new service.
TEST_F(AdminWindowTest, LocalLiveLogNoticesARestartAndGoesOnByItself)
{
    ASSERT_TRUE(service->Start());
    RecordingMessageBoxes boxes;
    CZelmorAdminDlg window(Options(""));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Local; }, kWaitMillis));
    const std::string entry = window.ServerList().item(0)->text().toStdString();
    ASSERT_TRUE(LogShows(window, "Starting Zelmor"));
    auto* reconnect = window.findChild<QPushButton*>("ReconnectButton");
    EXPECT_FALSE(reconnect->isEnabled());

    service->service.Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::None; }, kWaitMillis));
    EXPECT_EQ(window.StateText(), AdminText(AdminTextId::StateLocalLost, entry.c_str()));
    EXPECT_TRUE(reconnect->isEnabled());
    EXPECT_FALSE(window.findChild<QPushButton*>("TriggerButton")->isEnabled());
    // Reconnect while the service is still away says why and offers itself again.
    reconnect->click();
    EXPECT_EQ(window.CurrentLink(), CZelmorAdminDlg::Link::None);
    EXPECT_EQ(window.StateText().rfind(AdminText(AdminTextId::StateFailed, ""), 0), 0u) << window.StateText();
    EXPECT_TRUE(reconnect->isEnabled());

    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Local; }, kWaitMillis));
    EXPECT_EQ(window.StateText(), AdminText(AdminTextId::StateConnected, entry.c_str()));
    EXPECT_FALSE(reconnect->isEnabled());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.LogEdit().toPlainText().count("Starting Zelmor") == 2; }, kWaitMillis));
    window.findChild<QPushButton*>("TriggerButton")->click();
    EXPECT_TRUE(LogShows(window, "Mail cycle ended"));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
}

TEST(SingleInstanceTest, SecondCopyIsRefusedAndTheFirstIsAskedToShowItself)
{
    TempDir folder;
    cSingleInstance first("ZelmorAdminTest", folder.Path().string());
    bool shown = false;
    first.OnShowRequest([&] { shown = true; });
    ASSERT_TRUE(first.Claim());
    cSingleInstance second("ZelmorAdminTest", folder.Path().string());
    EXPECT_FALSE(second.Claim());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown; }, kWaitMillis));
}

} // namespace
