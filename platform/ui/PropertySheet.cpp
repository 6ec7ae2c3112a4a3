#include "platform/ui/PropertySheet.h"

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Keyboard.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace platform::ui {

// ---- PropertyPage ----------------------------------------------------------

bool PropertyPage::UpdateData(bool save)
{
    DataExchange exchange(save ? DataExchange::Direction::Save : DataExchange::Direction::Load);
    DoDataExchange(exchange);
    return exchange.Run(m_Widget);
}

void PropertyPage::CreateControls(QWidget& /*page*/) {}

void PropertyPage::OnInitDialog()
{
    UpdateData(false);
}

void PropertyPage::DoDataExchange(DataExchange& /*exchange*/) {}

void PropertyPage::OnSetActive() {}

bool PropertyPage::OnKillActive()
{
    return UpdateData(true);
}

void PropertyPage::OnOK() {}

void PropertyPage::OnCancel() {}

// ---- PropertySheet ---------------------------------------------------------

// The Qt window: OK and Cancel (with Escape and the close box) go to the sheet.
class PropertySheet::ModalWindow final : public QDialog {
public:
    ModalWindow(PropertySheet& owner, QWidget* parent) : QDialog(parent), m_Owner(owner) {}

    void accept() override { m_Owner.OnOK(); }
    void reject() override { m_Owner.OnCancel(); }

private:
    PropertySheet& m_Owner;
};

PropertySheet::PropertySheet(std::string caption, QWidget* parent) : m_Caption(std::move(caption)), m_Parent(parent) {}

PropertySheet::~PropertySheet()
{
    delete m_Window.data();
}

void PropertySheet::AddPage(PropertyPage& page)
{
    m_Pages.push_back(&page);
}

int PropertySheet::DoModal()
{
    delete m_Window.data();
    auto* window = new ModalWindow(*this, m_Parent);
    m_Window = window;
    window->setWindowTitle(QString::fromStdString(m_Caption));

    auto* tabs = new QTabWidget(window);
    tabs->setObjectName("SheetTabs");
    // Every tab stays in sight: the sheet is as wide as its row of tabs.
    tabs->setUsesScrollButtons(false);
    m_Tabs = tabs;
    for (PropertyPage* page : m_Pages) {
        // An empty holder per tab; the page's controls go into it when first shown.
        auto* holder = new QWidget(tabs);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        tabs->addTab(holder, QString::fromStdString(page->Caption()));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, window);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(kOkButtonName);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(kCancelButtonName);
    QObject::connect(buttons, &QDialogButtonBox::accepted, window, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);

    auto* layout = new QVBoxLayout(window);
    layout->addWidget(tabs);
    layout->addWidget(buttons);

    m_Active = -1;
    if (!m_Pages.empty()) {
        Activate(0);
        FocusFirstField(*m_Pages.front()->m_Widget); // not the tab bar
    }
    QObject::connect(tabs, &QTabWidget::currentChanged, window, [this](int index) { OnTabChanged(index); });

    const int result = window->exec();
    EndRun();
    return result;
}

bool PropertySheet::SetActivePage(int index)
{
    if (!m_Tabs || index < 0 || index >= GetPageCount())
        return false;
    if (index != m_Active)
        m_Tabs->setCurrentIndex(index);
    return m_Active == index;
}

void PropertySheet::Activate(int index)
{
    PropertyPage& page = *m_Pages[static_cast<std::size_t>(index)];
    m_Active = index;
    if (!page.IsSetUp()) {
        QWidget* holder = m_Tabs->widget(index);
        auto* controls = new QWidget(holder);
        holder->layout()->addWidget(controls);
        page.m_Widget = controls;
        page.CreateControls(*controls);
        page.OnInitDialog();
        auto* buttons = m_Window->findChild<QDialogButtonBox*>();
        GiveLabelsMnemonics(*controls, buttons);
        // The new controls joined the focus chain at its end, after OK and Cancel.
        PutEndButtonsLast(*buttons->button(QDialogButtonBox::Ok), *buttons->button(QDialogButtonBox::Cancel));
    }
    FitShownPage(index);
    page.OnSetActive();
}

void PropertySheet::FitShownPage(int index)
{
    // The tabs ask every page for its size: the controls of the hidden pages
    // are hidden too, so that they take no room and the sheet shrinks again
    // after a large page (never below its row of tabs).
    for (std::size_t i = 0; i < m_Pages.size(); ++i)
        if (QWidget* controls = m_Pages[i]->m_Widget)
            controls->setVisible(static_cast<int>(i) == index);
    // The window's layout keeps the tabs' old size until told.
    m_Tabs->updateGeometry();
    m_Window->layout()->activate();
    m_Window->adjustSize();
}

void PropertySheet::OnTabChanged(int index)
{
    if (m_Switching || index == m_Active)
        return;
    // Show the page being left again while it is asked, so a refusal's message
    // and focus land on its own controls.
    m_Switching = true;
    m_Tabs->setCurrentIndex(m_Active);
    m_Switching = false;
    if (!m_Pages[static_cast<std::size_t>(m_Active)]->OnKillActive())
        return;
    m_Switching = true;
    m_Tabs->setCurrentIndex(index);
    m_Switching = false;
    Activate(index);
}

void PropertySheet::OnOK()
{
    if (m_Active >= 0 && !m_Pages[static_cast<std::size_t>(m_Active)]->OnKillActive())
        return;
    for (PropertyPage* page : m_Pages)
        if (page->IsSetUp())
            page->OnOK();
    m_Window->done(kIdOk);
}

void PropertySheet::OnCancel()
{
    for (PropertyPage* page : m_Pages)
        if (page->IsSetUp())
            page->OnCancel();
    m_Window->done(kIdCancel);
}

void PropertySheet::EndRun()
{
    delete m_Window.data();
    for (PropertyPage* page : m_Pages)
        page->m_Widget = nullptr;
    m_Active = -1;
}

} // namespace platform::ui
