/*
 * Shows m_Rules in the order they are applied and edits the vector in place. Each button handler
 * acts on the rule behind the selected line and then refills the whole list. Every line carries
 * its rule's index as item data, so SelectedRule maps back to the vector. The move handlers pass
 * the rule's new index to RefreshList so that the moved rule stays selected.
 */
#include "configui/rules/Prop_Rules.h"

#include "configui/ListOperations.h"
#include "configui/PageControls.h"
#include "platform/ui/Controls.h"
#include "ui_148_Prop_Rules.h"

#include <QPushButton>

using platform::ui::FindControl;

Prop_Rules::Prop_Rules(std::string caption, RulesPageValues& values)
    : PropertyPage(std::move(caption)), m_Rules(values.Rules)
{
}

void Prop_Rules::CreateControls(QWidget& page)
{
    Ui::Page148().setupUi(&page);
    QListWidget& list = *FindControl<QListWidget>(page, 1007);
    m_List = std::make_unique<platform::ui::ListBox>(list, platform::ui::ListBox::Order::Unsorted);
    // Pairs of button id and member handler; note that 1012 moves up and 1011 moves down.
    const std::pair<int, void (Prop_Rules::*)()> handlers[] = {
        {1008, &Prop_Rules::OnAdd},    {1009, &Prop_Rules::OnEdit},     {1010, &Prop_Rules::OnRemove},
        {1012, &Prop_Rules::OnMoveUp}, {1011, &Prop_Rules::OnMoveDown},
    };
    for (const auto& [id, handler] : handlers)
        QObject::connect(FindControl<QPushButton>(page, id), &QPushButton::clicked, &page,
                         [this, h = handler] { (this->*h)(); });
    QObject::connect(&list, &QListWidget::itemDoubleClicked, &page, [this] { OnEdit(); });
}

void Prop_Rules::OnInitDialog()
{
    // Nothing is selected at first, so edit, remove and the moves do nothing until a line is
    // picked.
    RefreshList(-1);
}

void Prop_Rules::RefreshList(int select)
{
    if (!m_List)
        return;
    m_List->ResetContent();
    for (std::size_t i = 0; i < m_Rules.size(); ++i) {
        const int line = m_List->AddString(m_Rules[i].Name);
        m_List->SetItemData(line, static_cast<std::int64_t>(i));
        // The list is unsorted, so row i shows rule i; after rule 3 moves up, select is 2 and row
        // 2 is selected.
        if (static_cast<int>(i) == select)
            m_List->SetCurSel(line);
    }
}

int Prop_Rules::SelectedRule() const
{
    const int line = m_List ? m_List->GetCurSel() : -1;
    if (line < 0)
        return -1;
    const auto position = static_cast<int>(m_List->GetItemData(line));
    return IsListPosition(m_Rules, position) ? position : -1;
}

void Prop_Rules::OnAdd()
{
    DisRule rule;
    // A new rule is appended only after its dialog returned OK and ShowRefusal reported no refusal
    // against kRulesLimit.
    if (!rule.Edit() || ShowRefusal(Widget(), AppendListEntry(m_Rules, std::move(rule), kRulesLimit)))
        return;
    RefreshList(-1);
}

void Prop_Rules::OnEdit()
{
    const int position = SelectedRule();
    if (position >= 0 && m_Rules[static_cast<std::size_t>(position)].Edit())
        RefreshList(-1);
}

void Prop_Rules::OnRemove()
{
    if (RemoveListEntry(m_Rules, SelectedRule()))
        RefreshList(-1);
}

void Prop_Rules::OnMoveUp()
{
    const int position = MoveListEntryUp(m_Rules, SelectedRule());
    // A negative result leaves the list and its selection unchanged.
    if (position >= 0)
        RefreshList(position);
}

void Prop_Rules::OnMoveDown()
{
    const int position = MoveListEntryDown(m_Rules, SelectedRule());
    if (position >= 0)
        RefreshList(position);
}
