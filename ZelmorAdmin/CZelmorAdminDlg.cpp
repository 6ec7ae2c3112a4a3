/*
 * Implements the main window. It shows a server list filled from a preset host, the local service
 * and discovery answers, a state label with a reconnect button, and the live log. A remote server
 * goes through AdminSession: a certificate check, a trust question, a password and a login. The
 * local service is reached through a log pipe, retried on a timer, and its configuration is edited
 * in place. m_Link tracks the link, and m_bExchangeRunning locks the controls through a fetch,
 * edit and send. m_bSendAfterLogin lets a send whose connection broke resume after a fresh login.
 */
#include "ZelmorAdmin/CZelmorAdminDlg.h"

#include "ZelmorAdmin/AdminText.h"
#include "ZelmorAdmin/CAboutDlg.h"
#include "ZelmorAdmin/CHistoryEdit.h"
#include "ZelmorAdmin/Dia_Communication_Progress.h"
#include "ZelmorAdmin/LocalConfiguration.h"
#include "config/SettingsSnapshot.h"
#include "configui/ConfigurationSheet.h"
#include "platform/crypto/Secret.h"
#include "platform/net/TlsServerIdentity.h"
#include "platform/paths/Paths.h"
#include "platform/service/ServiceManager.h"
#include "platform/ui/MessageBox.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <utility>

namespace {

using platform::ui::MessageButtons;
using platform::ui::MessageIcon;

// Item data of a list entry: its ServerKind.
constexpr int kKindRole = Qt::UserRole;
// The pipe is opened under platform::RunDir.
constexpr const char* kLogPipeName = "ZelmorLogPipe";

std::string LocalHostName()
{
    char name[1000] = {};
    // The buffer is zeroed and one byte is withheld, so a truncated name stays terminated. If the
    // call fails, "localhost" is used.
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

std::optional<std::string> AskPasswordInDialog(QWidget* owner, const std::string& host)
{
    bool ok = false;
    QString password =
        QInputDialog::getText(owner, QString::fromStdString(AdminText(AdminTextId::ServiceCaption)),
                              QString::fromStdString(AdminText(AdminTextId::PasswordPrompt, host.c_str())),
                              QLineEdit::Password, QString(), &ok);
    // A cancel gives nullopt, which is distinct from an empty password.
    if (!ok)
        return std::nullopt;
    std::string text = password.toStdString();
    // The characters are overwritten once they have been copied out; the returned string is wiped
    // by its caller.
    password.fill(QChar(' '));
    return text;
}

} // namespace

CZelmorAdminDlg::CZelmorAdminDlg(AdminWindowOptions options, QWidget* parent)
    : QDialog(parent), m_Options(std::move(options)), m_Trust(m_Options.trustFile),
      m_LogPipe([this](const std::string& line) { WriteLogLine(line); }, [this] { OnLocalLost(); }),
      m_Session([this](const std::string& line) { WriteLogLine(line); },
                [this](const std::string& hostName, const std::string& address) { OnAnswer(hostName, address); },
                [this] { OnLost(); })
{
    // The password question is a replaceable function member; this default shows an input dialog
    // owned by the window.
    m_AskPassword = [this](const std::string& host) { return AskPasswordInDialog(this, host); };
    setWindowTitle(" ");
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setMinimumSize(450, 250);
    resize(693, 394);

    auto* label = new QLabel("Available Zelmor Servers:", this);
    m_ServerList = new QListWidget(this);
    m_ServerList->setObjectName("ServerList");
    m_ServerList->setSortingEnabled(true);
    m_ServerList->setFixedSize(176, 65);
    m_ConfigureButton = new QPushButton("&Configure selected server", this);
    m_ConfigureButton->setObjectName("ConfigureButton");
    m_TriggerButton = new QPushButton("&Trigger Mail Retrieval", this);
    m_TriggerButton->setObjectName("TriggerButton");
    for (QPushButton* button : {m_ConfigureButton, m_TriggerButton}) {
        button->setFixedWidth(198);
        button->setAutoDefault(false);
    }
    m_StateLabel = new QLabel(QString::fromStdString(AdminText(AdminTextId::StateNone)), this);
    m_StateLabel->setObjectName("StateLabel");
    m_StateLabel->setWordWrap(true);
    m_ReconnectButton = new QPushButton(QString::fromStdString(AdminText(AdminTextId::Reconnect)), this);
    m_ReconnectButton->setObjectName("ReconnectButton");
    m_ReconnectButton->setAutoDefault(false);
    m_LogEdit = new CHistoryEdit(this);
    m_ExitButton = new QPushButton("&Exit", this);
    m_ExitButton->setDefault(true);
    m_ExitButton->setFixedWidth(198);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_ConfigureButton);
    buttons->addSpacing(12);
    buttons->addWidget(m_TriggerButton);
    buttons->addStretch();
    auto* state = new QVBoxLayout;
    state->addWidget(m_StateLabel);
    state->addWidget(m_ReconnectButton, 0, Qt::AlignLeft);
    state->addStretch();
    auto* top = new QGridLayout;
    top->addWidget(label, 0, 0);
    top->addWidget(m_ServerList, 1, 0);
    top->addLayout(buttons, 0, 1, 2, 1);
    top->addLayout(state, 0, 2, 2, 1);
    top->setColumnStretch(2, 1);
    top->setHorizontalSpacing(20);
    auto* exitRow = new QHBoxLayout;
    exitRow->addStretch();
    exitRow->addWidget(m_ExitButton);
    exitRow->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_LogEdit, 1);
    layout->addLayout(exitRow);

    // The About box sits in the window's context menu.
    auto* about = new QAction(QString::fromStdString(AdminText(AdminTextId::InfoMenu)), this);
    connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_ServerList, &QListWidget::itemSelectionChanged, this, [this] { OnSelchangeServerList(); });
    connect(m_TriggerButton, &QPushButton::clicked, this, [this] { OnTriggerMailRetrieval(); });
    connect(m_ConfigureButton, &QPushButton::clicked, this, [this] { OnConfigureSelectedServer(); });
    connect(m_ReconnectButton, &QPushButton::clicked, this, [this] { OnReconnect(); });
    connect(m_ExitButton, &QPushButton::clicked, this, &QDialog::accept);
    m_LocalRetry.setInterval(kLocalRetryMillis);
    connect(&m_LocalRetry, &QTimer::timeout, this, [this] { OpenLocalLog(false); });

    const std::optional<std::string> preset = PresetHost(m_Options.presetHost);
    // With a preset host no probe is sent, but the socket still listens for answers.
    m_Session.StartDiscovery(!preset, m_Options.answerPort, m_Options.probePort);
    std::optional<ServerEntry> first;
    if (preset)
        first = PresetEntry(*preset);
    if (m_Options.findLocalService && platform::LocalServicePresent())
        first = LocalEntry(LocalHostName()); // the local service wins
    if (preset)
        AddEntry(PresetEntry(*preset), false);
    if (first && first->kind == ServerKind::Local)
        AddEntry(*first, false);
    UpdateButtons();
    // Connect once the window shows, so a password question has its owner.
    if (first) {
        m_InitialSelection.setSingleShot(true);
        // A zero-delay single shot runs once the event loop has started. It selects only if
        // nothing is selected yet, and the selection change starts the connection.
        connect(&m_InitialSelection, &QTimer::timeout, this, [this, text = QString::fromStdString(first->text)] {
            const QList<QListWidgetItem*> found = m_ServerList->findItems(text, Qt::MatchExactly);
            if (!found.isEmpty() && m_ServerList->selectedItems().isEmpty())
                m_ServerList->setCurrentItem(found.front());
        });
        m_InitialSelection.start(0);
    }
}

CZelmorAdminDlg::~CZelmorAdminDlg() = default;

void CZelmorAdminDlg::AddEntry(const ServerEntry& entry, bool select)
{
    auto* item = new QListWidgetItem(QString::fromStdString(entry.text));
    // The kind is stored as an int and read back when the entry is selected.
    item->setData(kKindRole, static_cast<int>(entry.kind));
    m_ServerList->addItem(item);
    if (select)
        m_ServerList->setCurrentItem(item); // connects through the selection handler
}

void CZelmorAdminDlg::OnAnswer(const std::string& hostName, const std::string& address)
{
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(m_ServerList->count()));
    for (int row = 0; row < m_ServerList->count(); ++row)
        entries.push_back(m_ServerList->item(row)->text().toStdString());
    // AnswerListed decides whether an answer is already in the list.
    if (AnswerListed(entries, hostName, address))
        return;
    // A discovered server is selected automatically only when the list was empty and no exchange
    // is running.
    AddEntry(DiscoveredEntry(hostName, address), m_ServerList->count() == 0 && !m_bExchangeRunning);
}

void CZelmorAdminDlg::OnSelchangeServerList()
{
    if (m_bExchangeRunning)
        return; // the list is disabled meanwhile
    const QList<QListWidgetItem*> selected = m_ServerList->selectedItems();
    if (selected.isEmpty())
        return;
    const ServerEntry entry{selected.front()->text().toStdString(),
                            static_cast<ServerKind>(selected.front()->data(kKindRole).toInt())};
    const std::optional<std::string> host = EntryHost(entry.text);
    // An entry whose text gives no host is ignored.
    if (!host)
        return;
    m_Session.Disconnect();
    m_LogPipe.Close();
    m_LocalRetry.stop();
    m_Link = Link::None;
    m_Target = {};
    // Every earlier link is ended first. Afterwards at most one of m_Target and m_LocalEntry is
    // set, and that one decides what Reconnect reopens.
    m_LocalEntry.clear();
    if (entry.kind == ServerKind::Local) {
        m_LocalEntry = entry.text;
        OpenLocalLog(true);
    } else {
        // Trust is stored under the service name, which falls back to the host.
        m_Target = {EntryServiceName(entry).value_or(*host), *host};
        StartRemote();
    }
    UpdateButtons();
}

void CZelmorAdminDlg::OnReconnect()
{
    // A reconnect is only possible when nothing is linked or running.
    if (m_bExchangeRunning || m_Link != Link::None)
        return;
    if (!m_LocalEntry.empty()) {
        OpenLocalLog(true);
        return;
    }
    if (m_Target.host.empty())
        return;
    m_Session.Disconnect();
    StartRemote();
    UpdateButtons();
}

void CZelmorAdminDlg::OpenLocalLog(bool report)
{
    if (m_Link != Link::None || m_LocalEntry.empty())
        return;
    std::string error;
    if (m_LogPipe.Open(platform::RunDir() + "/" + kLogPipeName, error)) {
        m_LocalRetry.stop();
        m_Link = Link::Local;
        SetState(AdminText(AdminTextId::StateConnected, m_LocalEntry.c_str()));
    } else {
        // Only attempts made by the user report a failure; the timer's retries stay silent.
        if (report) {
            WriteLogLine(AdminText(AdminTextId::LocalLogFailed, error.c_str()));
            SetState(AdminText(AdminTextId::StateFailed, error.c_str()));
        }
        // The timer keeps retrying every kLocalRetryMillis until an open succeeds.
        m_LocalRetry.start();
    }
    UpdateButtons();
}

void CZelmorAdminDlg::OnLocalLost()
{
    // Only a live local link counts as lost.
    if (m_Link != Link::Local)
        return;
    m_Link = Link::None;
    SetState(AdminText(AdminTextId::StateLocalLost, m_LocalEntry.c_str()));
    m_LocalRetry.start();
    UpdateButtons();
}

std::string CZelmorAdminDlg::TargetText() const
{
    // For example, name "srv" and host "h1" give "srv (h1)", while equal values give just the
    // host.
    return m_Target.name == m_Target.host ? m_Target.host : m_Target.name + " (" + m_Target.host + ")";
}

void CZelmorAdminDlg::StartRemote()
{
    m_Link = Link::Connecting;
    SetState(AdminText(AdminTextId::StateChecking, TargetText().c_str()));
    // The lookup by name supplies the trusted fingerprint. AdminConnection treats an empty one as
    // a new certificate.
    m_Session.CheckCertificate(m_Target.host, m_Options.adminPort, m_Trust.Lookup(m_Target.name),
                               [this](const AdminConnection::Result& result) { OnCertificate(result); });
}

void CZelmorAdminDlg::OnCertificate(const AdminConnection::Result& result)
{
    using Outcome = AdminConnection::Outcome;
    switch (result.outcome) {
    case Outcome::Trusted:
        AskPasswordAndLogIn();
        break;
    case Outcome::NewCertificate:
    case Outcome::ChangedCertificate: {
        const bool changed = result.outcome == Outcome::ChangedCertificate;
        const std::string target = TargetText();
        // The fingerprint is broken into groups on separate lines for the question.
        const std::string shown = platform::FingerprintInGroups(result.fingerprint, '\n');
        const std::string question =
            changed
                ? AdminText(AdminTextId::ChangedCertificate, target.c_str(),
                            platform::FingerprintInGroups(m_Trust.Lookup(m_Target.name), '\n').c_str(), shown.c_str())
                : AdminText(AdminTextId::NewCertificate, target.c_str(), shown.c_str(), m_Target.name.c_str());
        // A careless Enter must not trust a certificate.
        const int answer = platform::ui::ShowMessageBox(
            this, question,
            AdminText(changed ? AdminTextId::ChangedCertificateCaption : AdminTextId::NewCertificateCaption),
            changed ? MessageIcon::Warning : MessageIcon::Question, MessageButtons::YesNoDefaultNo);
        std::string error;
        // Any answer but Yes leaves the certificate untrusted. A send waiting for the login then
        // reopens the sheet with the state text as its reason.
        if (answer != platform::ui::kResultYes) {
            m_Link = Link::None;
            SetState(AdminText(AdminTextId::StateNotTrusted, target.c_str()));
            ResendFailed(StateText());
        } else if (!m_Trust.Remember(m_Target.name, result.fingerprint, error)) {
            m_Link = Link::None;
            ShowFailure(AdminText(AdminTextId::TrustNotSaved, error.c_str()));
            SetState(AdminText(AdminTextId::StateNotTrusted, target.c_str()));
            ResendFailed(StateText());
        } else {
            AskPasswordAndLogIn();
        }
        break;
    }
    // A certificate check yields neither Connected nor WrongPassword; they share the failure path.
    case Outcome::Connected:
    case Outcome::WrongPassword:
    case Outcome::Failed:
        m_Link = Link::None;
        WriteLogLine(AdminText(AdminTextId::ConnectFailed, TargetText().c_str(), result.error.c_str()));
        SetState(AdminText(AdminTextId::StateFailed, result.error.c_str()));
        UpdateButtons();
        ResendFailed(AdminText(AdminTextId::ConnectFailed, TargetText().c_str(), result.error.c_str()));
        return;
    }
    UpdateButtons();
}

void CZelmorAdminDlg::AskPasswordAndLogIn()
{
    std::optional<std::string> password = m_AskPassword(TargetText());
    // A cancelled question ends the attempt. A send waiting for it reopens the sheet.
    if (!password) {
        m_Link = Link::None;
        SetState(AdminText(AdminTextId::StateNone));
        UpdateButtons();
        ResendFailed(AdminText(AdminTextId::SendFailed));
        return;
    }
    m_Link = Link::Connecting;
    SetState(AdminText(AdminTextId::StateLoggingIn, TargetText().c_str()));
    m_Session.Connect(m_Target.host, m_Options.adminPort, m_Trust.Lookup(m_Target.name), *password,
                      [this](const AdminConnection::Result& result) { OnConnected(result); });
    // Connect took its own copy of the password, so this one is wiped at once.
    platform::WipeSecret(*password);
    UpdateButtons();
}

void CZelmorAdminDlg::OnConnected(const AdminConnection::Result& result)
{
    using Outcome = AdminConnection::Outcome;
    // Only Connected leaves a link behind.
    m_Link = Link::None;
    switch (result.outcome) {
    case Outcome::Connected:
        m_Link = Link::Remote;
        SetState(AdminText(AdminTextId::StateConnected, TargetText().c_str()));
        // The flag is cleared as it is read, so a waiting send runs once.
        if (std::exchange(m_bSendAfterLogin, false))
            SendBack();
        break;
    case Outcome::Trusted:
    case Outcome::NewCertificate:
    case Outcome::ChangedCertificate:
        // The certificate changed between the check and the login; the
        // password was not sent. Start over, with the question.
        StartRemote();
        break;
    case Outcome::WrongPassword:
        SetState(AdminText(AdminTextId::StateRefused, TargetText().c_str()));
        ShowFailure(AdminText(AdminTextId::WrongPassword, TargetText().c_str()));
        // The password is asked again until it is right or the question is cancelled.
        AskPasswordAndLogIn();
        break;
    case Outcome::Failed:
        WriteLogLine(AdminText(AdminTextId::ConnectFailed, TargetText().c_str(), result.error.c_str()));
        SetState(AdminText(AdminTextId::StateFailed, result.error.c_str()));
        UpdateButtons();
        ResendFailed(AdminText(AdminTextId::ConnectFailed, TargetText().c_str(), result.error.c_str()));
        return;
    }
    UpdateButtons();
}

void CZelmorAdminDlg::ResendFailed(const std::string& reason)
{
    // The flag is cleared as it is read, and the sheet reopens with the same edits.
    if (std::exchange(m_bSendAfterLogin, false))
        ReopenAfterRefusal(reason);
}

void CZelmorAdminDlg::OnLost()
{
    // A loss reported while a link is still being set up is ignored.
    if (m_Link != Link::Remote)
        return;
    m_Link = Link::None;
    SetState(AdminText(AdminTextId::StateLost, TargetText().c_str()));
    UpdateButtons();
}

void CZelmorAdminDlg::SetState(const std::string& text)
{
    m_StateLabel->setText(QString::fromStdString(text));
}

std::string CZelmorAdminDlg::StateText() const
{
    return m_StateLabel->text().toStdString();
}

void CZelmorAdminDlg::WriteLogLine(const std::string& text)
{
    std::string line = text;
    // At most one LF and then one CR are removed, so both "x\r\n" and "x\r" are shown as "x".
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_LogEdit->AppendString(line);
}

void CZelmorAdminDlg::OnTriggerMailRetrieval()
{
    if (m_Link == Link::Remote) {
        m_Session.Trigger([this](const std::string& error) {
            if (!error.empty())
                WriteLogLine(error);
        });
    } else if (m_Link == Link::Local) {
        // A local trigger is sent as a service control rather than over the pipe.
        platform::SendServiceControl(platform::kControlRunNow); // a refusal shows as no cycle in the log
    }
}

void CZelmorAdminDlg::UpdateButtons()
{
    // Configure and trigger need a live link and no exchange.
    const bool linked = (m_Link == Link::Remote || m_Link == Link::Local) && !m_bExchangeRunning;
    m_ConfigureButton->setEnabled(linked);
    m_TriggerButton->setEnabled(linked);
    m_ServerList->setEnabled(!m_bExchangeRunning);
    // Reconnect is offered only with a remembered target, no link and no exchange.
    m_ReconnectButton->setEnabled(!m_bExchangeRunning && (!m_Target.host.empty() || !m_LocalEntry.empty()) &&
                                  m_Link == Link::None);
}

void CZelmorAdminDlg::ShowFailure(const std::string& text)
{
    platform::ui::ShowMessageBox(this, text, AdminText(AdminTextId::Failure), MessageIcon::Warning);
}

void CZelmorAdminDlg::OpenProgress()
{
    // At most one progress window exists at a time.
    CloseProgress();
    // A child of the window: it goes with the window at the latest.
    m_pProgress = new Dia_Communication_Progress(this, [this] { m_Session.CancelExchange(); });
    m_pProgress->show();
}

void CZelmorAdminDlg::CloseProgress()
{
    if (m_pProgress != nullptr) {
        // Closing is not a cancel.
        m_pProgress->hide();
        // The window is removed by the event loop later rather than here.
        m_pProgress->deleteLater();
        m_pProgress = nullptr;
    }
}

void CZelmorAdminDlg::OnConfigureSelectedServer()
{
    if (m_bExchangeRunning)
        return;
    if (m_Link == Link::Local) {
        ConfigureLocal();
        return;
    }
    if (m_Link != Link::Remote)
        return;
    // The controls are locked before the fetch starts. EndExchange unlocks them.
    m_bExchangeRunning = true;
    UpdateButtons();
    OpenProgress();
    auto progress = [this](const std::string& text, int percent) {
        // Progress can still arrive after the progress window has closed.
        if (m_pProgress != nullptr)
            m_pProgress->Update(text, percent);
    };
    m_Session.Fetch(progress, [this](const AdminSession::Outcome& outcome) {
        CloseProgress();
        if (outcome.failure) {
            if (*outcome.failure == ExchangeFailure::TooLong)
                ShowFailure(AdminText(AdminTextId::TooLongToFetch, outcome.detail.c_str()));
            else if (*outcome.failure != ExchangeFailure::Cancelled)
                ShowFailure(AdminText(AdminTextId::ReceiveFailed));
            EndExchange();
            return;
        }
        // The fetched text must parse into m_Settings before the sheet opens.
        if (!m_Settings.ConfigFromText(outcome.text)) {
            ShowFailure(AdminText(AdminTextId::Unreadable));
            EndExchange();
            return;
        }
        // The fetched text is kept as the edit base that SendBack names.
        m_FetchedText = outcome.text;
        EditAndSendBack();
    });
}

void CZelmorAdminDlg::EditAndSendBack()
{
    // When the sheet returns false, the exchange ends with nothing sent.
    if (!EditConfiguration(m_Settings, this, {}, SheetReach::ConfigurationText)) {
        EndExchange();
        return;
    }
    SendBack();
}

void CZelmorAdminDlg::ReopenAfterRefusal(const std::string& reason)
{
    ShowFailure(reason + "\n" + AdminText(AdminTextId::EditsKept));
    // The sheet reopens on m_Settings, which still holds the edits.
    EditAndSendBack();
}

void CZelmorAdminDlg::SendBack()
{
    if (m_Link != Link::Remote) {
        // The connection broke since the fetch: connect again as the Reconnect
        // button does; the send follows the login.
        m_bSendAfterLogin = true;
        // OnConnected calls SendBack again once the login succeeds. A failed or refused login
        // reopens the sheet instead.
        StartRemote();
        UpdateButtons();
        return;
    }
    // Items added in the sheet are named now, so that a resend of the same
    // edit adds them once.
    m_Settings.NameNewListItems();
    const std::string text = m_Settings.ConfigToText();
    // For example, a text one byte over kMaxExchangeText is never sent, and the sheet reopens with
    // both sizes.
    if (text.size() > kMaxExchangeText) {
        ReopenAfterRefusal(
            AdminText(AdminTextId::TooLong, static_cast<int>(text.size()), static_cast<int>(kMaxExchangeText)));
        return;
    }
    // The text names what it was edited from where both fit the exchange.
    const std::string named = Zelmor_Configuration::WithEditBase(text, m_FetchedText);
    // The version that names its edit base is sent only if it fits; otherwise the plain text goes.
    const std::string& upload = named.size() <= kMaxExchangeText ? named : text;
    OpenProgress();
    auto progress = [this](const std::string& step, int percent) {
        if (m_pProgress != nullptr)
            m_pProgress->Update(step, percent);
    };
    // The plain text's size is kept for a TooLong report from the service.
    m_Session.Send(upload, progress, [this, size = text.size()](const AdminSession::Outcome& outcome) {
        CloseProgress();
        if (outcome.failure) {
            switch (*outcome.failure) {
            case ExchangeFailure::Refused:
                // An empty detail gives the general refusal; otherwise the detail names what was
                // out of bounds.
                ReopenAfterRefusal(outcome.detail.empty()
                                       ? AdminText(AdminTextId::ImportRefused)
                                       : AdminText(AdminTextId::ImportOutOfBounds, outcome.detail.c_str()));
                return;
            case ExchangeFailure::TooLong:
                ReopenAfterRefusal(
                    AdminText(AdminTextId::TooLong, static_cast<int>(size), static_cast<int>(kMaxExchangeText)));
                return;
            case ExchangeFailure::Communication:
                // The connection is of no use any more (the service restarted,
                // the network broke): the next OK connects anew.
                m_Session.Disconnect();
                m_Link = Link::None;
                SetState(AdminText(AdminTextId::StateLost, TargetText().c_str()));
                // With the link at None, the next OK in the reopened sheet goes through SendBack
                // and connects anew.
                ReopenAfterRefusal(AdminText(AdminTextId::SendFailed));
                return;
            case ExchangeFailure::Cancelled:
                // A cancel ends the exchange, and the edits are dropped.
                break;
            }
        }
        EndExchange();
    });
}

void CZelmorAdminDlg::ConfigureLocal()
{
    m_bExchangeRunning = true;
    UpdateButtons();
    if (const platform::RegistryStatus loaded = LoadLocalConfiguration(m_Settings); !loaded) {
        // The message includes the store's own text.
        ShowFailure(AdminText(AdminTextId::ReceiveFailed) + "\n" +
                    AdminText(AdminTextId::StoreSaid, loaded.text.c_str()));
    } else if (const Zelmor_Configuration read(m_Settings); EditConfiguration(m_Settings, this)) {
        std::vector<std::string> overwritten;
        if (const platform::RegistryStatus saved = SaveLocalConfiguration(m_Settings, read, overwritten); !saved)
            ShowFailure(AdminText(AdminTextId::SendFailed) + "\n" +
                        AdminText(AdminTextId::StoreSaid, saved.text.c_str()));
        else if (!overwritten.empty())
            WriteLogLine(AdminText(AdminTextId::LocalOverwritten, SettingNamesText(overwritten).c_str()));
    }
    // Every path here ends the exchange, whether the load failed, the sheet was left, or the save
    // ran.
    EndExchange();
}

void CZelmorAdminDlg::EndExchange()
{
    m_bExchangeRunning = false;
    UpdateButtons();
}

void CZelmorAdminDlg::ShowAbout()
{
    CAboutDlg about(this);
    // The box runs modally until OK is pressed.
    about.exec();
}
