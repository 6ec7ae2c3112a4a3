// The main window against the built service, each test in a network
// namespace of its own: connecting with the certificate question and the
// password, the live log, the trigger, the configuration round trip through
// the sheet, the refusals shown, the local service through its live-log
// socket and the settings store; and the single-instance guard.

#include "ZelmorAdmin/AdminText.h"
#include "ZelmorAdmin/CHistoryEdit.h"
#include "ZelmorAdmin/CZelmorAdminDlg.h"
#include "ZelmorAdmin/TrustStore.h"
#include "ZelmorAdmin/cSingleInstance.h"
#include "tests/e2e/RunningService.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "tests/support/NetworkNamespace.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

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
            GTEST_SKIP() << "no network namespace for the service's fixed ports: " << why;
        service = std::make_unique<RunningService>();
        // A complete Postmaster address: the sheet has nothing to warn about.
        SetRegString(kConfigurationKey, "SMTP", "Postmaster", "postmaster@example.com");
    }

    void TearDown() override { service.reset(); }

    AdminWindowOptions Options(const std::string& preset)
    {
        AdminWindowOptions options;
        options.presetHost = preset;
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

    // Presses OK in the configuration sheet once it shows.
    void PressOkInTheSheet(bool& pressed)
    {
        QObject::connect(&sheetPoll, &QTimer::timeout, [this, &pressed] {
            auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (sheet == nullptr || sheet->windowTitle() != "Zelmor Configuration")
                return;
            pressed = true;
            sheetPoll.stop();
            sheet->findChild<QPushButton*>("IDOK")->click();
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
};

TEST_F(AdminWindowTest, RemoteServiceIsTrustedTriggeredAndItsConfigurationRoundTripsThroughTheSheet)
{
    ASSERT_TRUE(service->Start());
    RecordingMessageBoxes boxes(platform::ui::kResultYes);
    CZelmorAdminDlg window(Options("  127.0.0.1 "));
    UsePassword(window, RunningService::kPassword);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.CurrentLink() == CZelmorAdminDlg::Link::Remote; }, kWaitMillis));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find(service->fingerprint), std::string::npos) << boxes.shown[0].text;
    EXPECT_EQ(TrustStore(service->root / "trusted-services").Lookup("127.0.0.1"), service->fingerprint);
    EXPECT_EQ(window.ServerList().item(0)->text().toStdString(), "Zelmor \\ 127.0.0.1");
    ASSERT_TRUE(LogShows(window, "Connected to Zelmor service on"));

    window.findChild<QPushButton*>("TriggerButton")->click();
    EXPECT_TRUE(LogShows(window, "Mail cycle ended"));

    const std::string before = StoredText();
    bool pressed = false;
    PressOkInTheSheet(pressed);
    window.findChild<QPushButton*>("ConfigureButton")->click();
    EXPECT_TRUE(window.ExchangeRunning());
    EXPECT_FALSE(window.ServerList().isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed && !window.ExchangeRunning(); }, kWaitMillis));
    EXPECT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text;
    EXPECT_EQ(window.WorkingCopy().ConfigToText(), before);
    EXPECT_EQ(StoredText(), before);
    EXPECT_TRUE(window.ServerList().isEnabled());

    // Cancel in the progress window ends the exchange: no sheet, no message.
    window.findChild<QPushButton*>("ConfigureButton")->click();
    auto* progress = window.findChild<QDialog*>("Dia_Communication_Progress");
    ASSERT_NE(progress, nullptr);
    progress->findChild<QPushButton*>("IDCANCEL")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.ExchangeRunning(); }, kWaitMillis));
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(window.findChild<QPushButton*>("ConfigureButton")->isEnabled());

    // The live log goes on after the exchange.
    window.findChild<QPushButton*>("TriggerButton")->click();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.LogEdit().toPlainText().count("Mail cycle ended") == 2; }, kWaitMillis));
}

TEST_F(AdminWindowTest, ChangedCertificateAndWrongPasswordAreShownAndConnectNothing)
{
    ASSERT_TRUE(service->Start());
    std::string error;
    ASSERT_TRUE(TrustStore(service->root / "trusted-services").Remember("127.0.0.1", "00:11", error));
    {
        RecordingMessageBoxes boxes(platform::ui::kResultNo);
        CZelmorAdminDlg window(Options("127.0.0.1"));
        UsePassword(window, RunningService::kPassword);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.empty(); }, kWaitMillis));
        EXPECT_NE(boxes.shown[0].text.find("CHANGED"), std::string::npos);
        EXPECT_NE(boxes.shown[0].text.find(service->fingerprint), std::string::npos);
        EXPECT_EQ(window.CurrentLink(), CZelmorAdminDlg::Link::None);
        EXPECT_FALSE(window.findChild<QPushButton*>("ConfigureButton")->isEnabled());
    }
    ASSERT_TRUE(TrustStore(service->root / "trusted-services").Remember("127.0.0.1", service->fingerprint, error));
    RecordingMessageBoxes boxes;
    CZelmorAdminDlg window(Options("127.0.0.1"));
    UsePassword(window, "wrong password");
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.empty(); }, kWaitMillis));
    EXPECT_EQ(boxes.shown[0].text, AdminText(admintext::kWrongPassword, "127.0.0.1"));
    EXPECT_EQ(window.CurrentLink(), CZelmorAdminDlg::Link::None);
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
