/*
 * Keeps a list box of condition lines in step with m_Conditions. CreateControls finds the list box
 * once the derived template is set up and connects the three buttons. OnInitDialog fills the list,
 * and each button changes m_Conditions and then refills the whole list. The list sorts its lines
 * by text while each line's item data holds the condition's index in the vector. SelectedCondition
 * therefore goes through that index and never through the line's position.
 */
#include "configui/spam/SpamConditionListDialog.h"

#include "configui/ListOperations.h"
#include "configui/rules/RuleDialogCore.h"
#include "configui/spam/Dia_WhiteBlackProperties.h"
#include "platform/ui/Controls.h"

#include <QPushButton>

using platform::ui::FindControl;

void SpamConditionListDialog::CreateControls(QDialog& window)
{
    // The derived class builds its widgets here; FindControl below can only find controls that
    // exist after this call.
    SetUpTemplate(window);
    m_List = std::make_unique<platform::ui::ListBox>(*FindControl<QListWidget>(window, 1064),
                                                     platform::ui::ListBox::Order::SortedIgnoringCase);
    // The member pointer is captured by value in each lambda because this local array is gone once
    // CreateControls returns.
    const std::pair<int, void (SpamConditionListDialog::*)()> handlers[] = {
        {1014, &SpamConditionListDialog::OnAdd},
        {1016, &SpamConditionListDialog::OnChange},
        {1002, &SpamConditionListDialog::OnRemove},
    };
    for (const auto& [id, handler] : handlers)
        QObject::connect(FindControl<QPushButton>(window, id), &QPushButton::clicked, &window,
                         [this, h = handler] { (this->*h)(); });
}

void SpamConditionListDialog::OnInitDialog()
{
    RefreshList();
}

void SpamConditionListDialog::RefreshList()
{
    // RefreshList is public and can run before CreateControls has made the list box; it then does
    // nothing.
    if (!m_List)
        return;
    m_List->ResetContent();
    // The sorted list box puts lines in text order, so each line keeps its vector index as item
    // data; lines "b" (index 0) and "A" (index 1) show as "A" with data 1, then "b" with data 0.
    for (std::size_t i = 0; i < m_Conditions.size(); ++i)
        m_List->SetItemData(m_List->AddString(ConditionLineText(m_Conditions[i])), static_cast<std::int64_t>(i));
}

int SpamConditionListDialog::SelectedCondition() const
{
    const int line = m_List ? m_List->GetCurSel() : -1;
    if (line < 0)
        return -1;
    const auto position = static_cast<int>(m_List->GetItemData(line));
    // The stored index is checked against m_Conditions before use; -1 means no usable selection.
    return IsListPosition(m_Conditions, position) ? position : -1;
}

bool SpamConditionListDialog::EditCondition(DisRuleIF& condition)
{
    Dia_WhiteBlackProperties dialog;
    dialog.m_pCondition = &condition;
    dialog.m_bBlacklist = m_bBlacklist;
    return dialog.DoModal() == platform::ui::kIdOk;
}

void SpamConditionListDialog::OnAdd()
{
    // A fresh record is edited, and it is appended only after OK, so Cancel leaves m_Conditions as
    // it was.
    DisRuleIF condition;
    if (!EditCondition(condition))
        return;
    m_Conditions.push_back(condition);
    RefreshList();
}

void SpamConditionListDialog::OnChange()
{
    const int position = SelectedCondition();
    // The check on -1 comes first, so nothing is indexed without a selection.
    if (position >= 0 && EditCondition(m_Conditions[static_cast<std::size_t>(position)]))
        RefreshList();
}

void SpamConditionListDialog::OnRemove()
{
    // After a removal the later indexes move down by one, so the item data of every line has to be
    // rebuilt.
    if (RemoveListEntry(m_Conditions, SelectedCondition()))
        RefreshList();
}
