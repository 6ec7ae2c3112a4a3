/*
 * Runs the condition dialog over m_Condition. OnInitDialog turns the condition into m_Values and
 * shows them, and the exchange binds the sense, phrase, kind, size-limit box and size. OnOK reads
 * the controls back, stores the values into m_Condition and closes with OK.
 */
#include "configui/rules/Dia_RuleIF.h"

#include "platform/ui/Controls.h"
#include "ui_112_Dia_RuleIF.h"

#include <QCheckBox>
#include <QLineEdit>

#include <climits>

using platform::ui::FindControl;

void Dia_RuleIF::CreateControls(QDialog& window)
{
    Ui::Dialog112().setupUi(&window);
    m_Sense = platform::ui::RadioGroup();
    for (const int id : {1022, 1023})
        m_Sense.Add(*FindControl<QRadioButton>(window, id));
    // The kind buttons in the order of the IFtype numbers.
    m_Kind = platform::ui::RadioGroup();
    // Ids 1024 to 1027, then 1029 and 1030, are added in order, so the button at index n stands
    // for IFtype n.
    for (const int id : {1024, 1025, 1026, 1027, 1029, 1030})
        m_Kind.Add(*FindControl<QRadioButton>(window, id));
}

void Dia_RuleIF::OnInitDialog()
{
    m_Values = ConditionDialogValuesOf(m_Condition);
    UpdateData(false);
}

void Dia_RuleIF::DoDataExchange(platform::ui::DataExchange& exchange)
{
    QDialog& window = *Window();
    exchange.Radio(m_Sense, m_Values.Sense);
    exchange.Text(*FindControl<QLineEdit>(window, 1028), m_Values.Phrase);
    exchange.Radio(m_Kind, m_Values.Kind);
    exchange.Check(*FindControl<QCheckBox>(window, 1031), m_Values.SizeLimit);
    // The size accepts 0 up to INT_MAX; a value the exchange refuses makes UpdateData fail in
    // OnOK, which keeps the dialog open.
    exchange.Number(*FindControl<QLineEdit>(window, 1032), m_Values.Size, 0, INT_MAX);
}

void Dia_RuleIF::OnOK()
{
    if (!UpdateData(true))
        return;
    StoreConditionDialogValues(m_Values, m_Condition);
    EndDialog(platform::ui::kIdOk);
}
