/*
 * Binds the page's buttons and lists to AccountsPageRules and rebuilds both lists after each
 * change, so every line's item data is renumbered to its entry's current position. The one number
 * field, maxnrinonepass, is exchanged directly with m_Values.
 */
#include "configui/accounts/Prop_POP3.h"

#include "configui/PageControls.h"
#include "configui/accounts/Dia_AddDomain.h"
#include "configui/accounts/Dia_POP3Setting.h"
#include "platform/ui/Controls.h"
#include "ui_103_Prop_POP3.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using platform::ui::FindControl;
using platform::ui::ListBox;

namespace {

constexpr int kDomainList = 1008;
constexpr int kAccountList = 1010;
constexpr int kMaxInOnePass = 1032;

// Fills `list` with `lines`, each carrying its position as item data.
void Fill(ListBox&& list, const std::vector<std::string>& lines)
{
    list.ResetContent();
    for (std::size_t i = 0; i < lines.size(); ++i)
        list.SetItemData(list.AddString(lines[i]), static_cast<std::int64_t>(i));
}

} // namespace

Prop_POP3::Prop_POP3(std::string caption, POP3PageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values), m_Rules(values)
{
}

void Prop_POP3::CreateControls(QWidget& page)
{
    Ui::Prop_POP3().setupUi(&page);

    // Pairs each button id with its handler; the lambda calls the handler through the captured
    // pointer-to-member.
    const std::pair<int, void (Prop_POP3::*)()> buttons[] = {
        {1011, &Prop_POP3::OnAddAccount},    {1012, &Prop_POP3::OnEditAccount}, {1013, &Prop_POP3::OnRemoveAccount},
        {1014, &Prop_POP3::OnToggleAccount}, {1015, &Prop_POP3::OnAddDomain},   {1016, &Prop_POP3::OnRemoveDomain},
    };
    for (const auto& button : buttons) {
        const auto handler = button.second;
        QObject::connect(FindControl<QPushButton>(page, button.first), &QPushButton::clicked, &page,
                         [this, handler] { (this->*handler)(); });
    }
    // A double click goes through the same path as the Edit button.
    QObject::connect(FindControl<QListWidget>(page, kAccountList), &QListWidget::itemDoubleClicked, &page,
                     [this] { OnEditAccount(); });
}

void Prop_POP3::OnInitDialog()
{
    FillLists();
    UpdateData(false);
}

void Prop_POP3::DoDataExchange(platform::ui::DataExchange& exchange)
{
    exchange.Number(*FindControl<QLineEdit>(*Widget(), kMaxInOnePass), m_Values.maxnrinonepass);
}

ListBox Prop_POP3::AccountList() const
{
    return {*FindControl<QListWidget>(*Widget(), kAccountList), ListBox::Order::SortedIgnoringCase};
}

ListBox Prop_POP3::DomainList() const
{
    return {*FindControl<QListWidget>(*Widget(), kDomainList), ListBox::Order::SortedIgnoringCase};
}

void Prop_POP3::FillLists()
{
    Fill(AccountList(), m_Rules.AccountLines());
    Fill(DomainList(), m_Rules.DomainLines());
}

int Prop_POP3::SelectedPosition(const ListBox& list)
{
    const int line = list.GetCurSel();
    // The item data, not the line number, is the entry's position; -1 is passed on, and the rules
    // reject it.
    return line < 0 ? -1 : static_cast<int>(list.GetItemData(line));
}

void Prop_POP3::OnAddAccount()
{
    Dia_POP3Setting dialog(Widget());
    dialog.m_Account = AccountsPageRules::NewAccount();
    // The dialog starts from NewAccount; on OK a refusal at the account limit, if any, is handed
    // to ShowRefusal.
    if (dialog.DoModal() == platform::ui::kIdOk)
        ShowRefusal(Widget(), m_Rules.AddAccount(dialog.m_Account));
    // The lists are rebuilt on Cancel too.
    FillLists();
}

void Prop_POP3::OnEditAccount()
{
    const int position = SelectedPosition(AccountList());
    // The position is read before the dialog opens, and the account is copied into the dialog
    // before DoModal.
    const POP3_IMAP_Properties* account = m_Rules.Account(position);
    if (!account)
        return;
    Dia_POP3Setting dialog(Widget());
    dialog.m_Account = *account;
    if (dialog.DoModal() != platform::ui::kIdOk)
        return;
    // The edited account moves to the end of the list, so every later position shifts and the
    // lists must be rebuilt.
    m_Rules.ReplaceAccount(position, dialog.m_Account);
    FillLists();
}

void Prop_POP3::OnRemoveAccount()
{
    if (m_Rules.RemoveAccount(SelectedPosition(AccountList())))
        FillLists();
}

void Prop_POP3::OnToggleAccount()
{
    const int position = SelectedPosition(AccountList());
    if (!m_Rules.ToggleAccount(position))
        return;
    FillLists();
    // The account stays selected, so On/Off can be pressed again.
    ListBox list = AccountList();
    // Toggling keeps the entry's position, but the changed "[off] " prefix can move its line in
    // the sorted box, so the line is found again by its item data.
    for (int line = 0; line < list.GetCount(); ++line)
        if (list.GetItemData(line) == position)
            list.SetCurSel(line);
}

void Prop_POP3::OnAddDomain()
{
    Dia_AddDomain dialog(Widget());
    if (dialog.DoModal() == platform::ui::kIdOk)
        ShowRefusal(Widget(), m_Rules.AddDomain(dialog.m_Domain));
    FillLists();
}

void Prop_POP3::OnRemoveDomain()
{
    // Removal shifts the later domains down, so the item data is rebuilt only when something was
    // removed.
    if (m_Rules.RemoveDomain(SelectedPosition(DomainList())))
        FillLists();
}
