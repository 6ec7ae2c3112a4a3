#include "platform/ui/Dialog.h"

#include "platform/ui/Controls.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TitleWidth.h"

#include <QPushButton>

#include <algorithm>

namespace platform::ui {

// The Qt window: OK (accept) and Cancel (reject, which Escape and the close
// box also call) go to the dialog's hooks instead of ending the window.
class Dialog::ModalWindow final : public QDialog {
public:
    ModalWindow(Dialog& owner, QWidget* parent) : QDialog(parent), m_Owner(owner) {}

    void accept() override { m_Owner.OnOK(); }
    void reject() override { m_Owner.OnCancel(); }

private:
    Dialog& m_Owner;
};

namespace {

// Wires "IDOK" and "IDCANCEL" to the window's accept and reject and makes
// "IDOK" the default button unless another one is.
void WireEndButtons(QDialog& window)
{
    QPushButton* ok = window.findChild<QPushButton*>(kOkButtonName);
    QPushButton* cancel = window.findChild<QPushButton*>(kCancelButtonName);
    if (ok)
        QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);
    if (cancel)
        QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);
    bool hasDefault = false;
    const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
    for (const QPushButton* button : buttons)
        hasDefault = hasDefault || button->isDefault();
    if (ok && !hasDefault)
        ok->setDefault(true);
}

} // namespace

Dialog::Dialog(QWidget* parent) : m_Parent(parent) {}

Dialog::~Dialog()
{
    delete m_Window.data();
}

int Dialog::DoModal()
{
    delete m_Window.data();
    auto* window = new ModalWindow(*this, m_Parent);
    m_Window = window;
    CreateControls(*window);
    WireEndButtons(*window);
    GiveLabelsMnemonics(*window);
    window->setMinimumWidth(std::max(window->minimumWidth(), TitleWidth(*window)));
    OnInitDialog();
    const int result = window->exec();
    delete m_Window.data();
    return result;
}

void Dialog::EndDialog(int result)
{
    if (m_Window)
        m_Window->done(result);
}

bool Dialog::UpdateData(bool save)
{
    DataExchange exchange(save ? DataExchange::Direction::Save : DataExchange::Direction::Load);
    DoDataExchange(exchange);
    return exchange.Run(m_Window);
}

void Dialog::CreateControls(QDialog& /*window*/) {}

void Dialog::OnInitDialog()
{
    UpdateData(false);
}

void Dialog::DoDataExchange(DataExchange& /*exchange*/) {}

void Dialog::OnOK()
{
    if (UpdateData(true))
        EndDialog(kIdOk);
}

void Dialog::OnCancel()
{
    EndDialog(kIdCancel);
}

} // namespace platform::ui
