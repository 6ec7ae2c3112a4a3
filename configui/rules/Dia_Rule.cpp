/*
 * Runs the rule dialog over m_Rule. OnInitDialog copies the rule into m_Values and fills the
 * condition list, and the data exchange moves m_Values to and from the controls. The condition
 * buttons edit m_Rule.RuleIFs directly and then refill the list. Each list line carries its
 * condition's position in RuleIFs as item data, because the sorted list puts lines in a different
 * order from the vector. OnOK reads the controls and checks them against m_Rule, and stores them
 * back into it only when every check passes.
 */
#include "configui/rules/Dia_Rule.h"

#include "common/ktFormat.h"
#include "configui/ListOperations.h"
#include "configui/PageControls.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"
#include "ui_111_Dia_Rule.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <optional>

using platform::ui::FindControl;

void Dia_Rule::CreateControls(QDialog& window)
{
    Ui::Dialog111().setupUi(&window);
    // The group is reset before the buttons are added; the add order, 1017 then 1018 then 1019, is
    // what maps the buttons to Action values 0 to 2.
    m_Action = platform::ui::RadioGroup();
    for (const int id : {1017, 1018, 1019})
        m_Action.Add(*FindControl<QRadioButton>(window, id));
    m_Combination = platform::ui::RadioGroup();
    for (const int id : {1012, 1050})
        m_Combination.Add(*FindControl<QRadioButton>(window, id));
    QListWidget& list = *FindControl<QListWidget>(window, 1013);
    m_Conditions = std::make_unique<platform::ui::ListBox>(list, platform::ui::ListBox::Order::SortedIgnoringCase);
    QObject::connect(FindControl<QPushButton>(window, 1014), &QPushButton::clicked, &window,
                     [this] { OnAddCondition(); });
    QObject::connect(FindControl<QPushButton>(window, 1016), &QPushButton::clicked, &window,
                     [this] { OnEditCondition(); });
    QObject::connect(FindControl<QPushButton>(window, 1002), &QPushButton::clicked, &window,
                     [this] { OnRemoveCondition(); });
    // A double click acts like the Edit button, on the line the click has just selected.
    QObject::connect(&list, &QListWidget::itemDoubleClicked, &window, [this] { OnEditCondition(); });
}

void Dia_Rule::OnInitDialog()
{
    // m_Rule must be set before the dialog opens, because the shown values come from it.
    m_Values = RuleDialogValuesOf(m_Rule);
    RefreshConditions();
    UpdateData(false);
}

void Dia_Rule::DoDataExchange(platform::ui::DataExchange& exchange)
{
    QDialog& window = *Window();
    // A longer name stored elsewhere is shown whole, and OK asks to shorten it.
    const int nameLimit = std::max(kMaxRuleNameLength, static_cast<int>(CharacterCount(m_Values.Name)));
    exchange.Text(*FindControl<QLineEdit>(window, 1011), m_Values.Name, nameLimit);
    exchange.Radio(m_Combination, m_Values.Combination);
    exchange.Radio(m_Action, m_Values.Action);
    exchange.Text(*FindControl<QLineEdit>(window, 1020), m_Values.Parameter);
    exchange.Check(*FindControl<QCheckBox>(window, 1030), m_Values.Stop);
}

void Dia_Rule::RefreshConditions()
{
    // The list exists only after CreateControls; before that, a refresh does nothing.
    if (!m_Conditions)
        return;
    m_Conditions->ResetContent();
    for (std::size_t i = 0; i < m_Rule.RuleIFs.size(); ++i) {
        const int line = m_Conditions->AddString(ConditionLineText(*m_Rule.RuleIFs[i]));
        // The position survives the sorted insertion: condition 0, a subject line, may land on row
        // 1 behind a recipient line, yet its item data still says 0.
        m_Conditions->SetItemData(line, static_cast<std::int64_t>(i));
    }
}

int Dia_Rule::SelectedCondition() const
{
    const int line = m_Conditions ? m_Conditions->GetCurSel() : -1;
    if (line < 0)
        return -1;
    const auto position = static_cast<int>(m_Conditions->GetItemData(line));
    // A position outside RuleIFs is treated as no selection, so callers get -1 instead of an index
    // past the vector.
    return IsListPosition(m_Rule.RuleIFs, position) ? position : -1;
}

void Dia_Rule::OnAddCondition()
{
    DisRuleIF condition;
    // A cancelled condition dialog adds nothing; when ShowRefusal reports a refused append, for
    // instance at kRuleConditionsLimit, the refresh is skipped.
    if (!condition.Edit() ||
        ShowRefusal(Window(),
                    AppendListEntry(m_Rule.RuleIFs, std::make_shared<DisRuleIF>(condition), kRuleConditionsLimit)))
        return;
    RefreshConditions();
}

void Dia_Rule::OnEditCondition()
{
    const int position = SelectedCondition();
    if (position < 0)
        return;
    // Edit writes into the shared condition only on OK, and the list is refilled only then,
    // because the line text may have changed.
    if (m_Rule.RuleIFs[static_cast<std::size_t>(position)]->Edit())
        RefreshConditions();
}

void Dia_Rule::OnRemoveCondition()
{
    // The refresh runs only when RemoveListEntry reports that it removed the selected entry.
    if (RemoveListEntry(m_Rule.RuleIFs, SelectedCondition()))
        RefreshConditions();
}

void Dia_Rule::OnOK()
{
    // A field the exchange refuses keeps the dialog open with nothing checked or stored.
    if (!UpdateData(true))
        return;
    // The check runs against m_Rule, whose conditions already include this session's edits, so a
    // rule whose last condition was removed fails here.
    if (const std::optional<std::string> refusal = CheckRuleDialogValues(m_Values, m_Rule)) {
        platform::ui::ShowMessageBox(Window(), *refusal, FormatResourceString(TextId::Failure),
                                     platform::ui::MessageIcon::Warning);
        return;
    }
    // The values reach m_Rule only after every check has passed; the caller then copies m_Rule.
    StoreRuleDialogValues(m_Values, m_Rule);
    EndDialog(platform::ui::kIdOk);
}
