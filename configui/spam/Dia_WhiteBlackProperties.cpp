/*
 * Edits one spam condition through a ConditionDialogValues copy. OnInitDialog loads the copy from
 * m_pCondition, DoDataExchange moves it to and from the controls, and OnOK writes it back only
 * after the exchange succeeds. UpdateEnabling runs the size-limit rule again on each click of a
 * kind button or the size box. Without m_pCondition the dialog runs on default values and OK
 * stores nothing.
 */
#include "configui/spam/Dia_WhiteBlackProperties.h"

#include "common/ktFormat.h"
#include "platform/ui/Controls.h"
#include "ui_119_Dia_WhiteBlackProperties.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <climits>

using platform::ui::FindControl;

void Dia_WhiteBlackProperties::CreateControls(QDialog& window)
{
    Ui::Dialog119().setupUi(&window);
    m_Kind = platform::ui::RadioGroup();
    // The order here gives each kind button's index in m_Kind, from 1024 first to 1030 last.
    for (const int id : {1024, 1025, 1026, 1027, 1029, 1030}) {
        QRadioButton& button = *FindControl<QRadioButton>(window, id);
        m_Kind.Add(button);
        QObject::connect(&button, &QRadioButton::clicked, &window, [this] { UpdateEnabling(); });
    }
    QObject::connect(FindControl<QCheckBox>(window, 1031), &QCheckBox::clicked, &window, [this] { UpdateEnabling(); });
}

void Dia_WhiteBlackProperties::OnInitDialog()
{
    FindControl<QLabel>(*Window(), 1066)
        ->setText(QString::fromStdString(
            FormatResourceString(m_bBlacklist ? TextId::BlacklistHeading : TextId::WhitelistHeading)));
    if (m_pCondition)
        m_Values = ConditionDialogValuesOf(*m_pCondition);
    // The values go into the controls before UpdateEnabling, which reads the selected kind and the
    // box's check state from the controls.
    UpdateData(false);
    UpdateEnabling();
}

void Dia_WhiteBlackProperties::DoDataExchange(platform::ui::DataExchange& exchange)
{
    QDialog& window = *Window();
    exchange.Radio(m_Kind, m_Values.Kind);
    exchange.Text(*FindControl<QLineEdit>(window, 1028), m_Values.Phrase);
    exchange.Check(*FindControl<QCheckBox>(window, 1031), m_Values.SizeLimit);
    // A value outside 0 to INT_MAX makes UpdateData(true) fail, and OnOK then keeps the dialog
    // open.
    exchange.Number(*FindControl<QLineEdit>(window, 1032), m_Values.Size, 0, INT_MAX);
}

void Dia_WhiteBlackProperties::UpdateEnabling()
{
    // UpdateEnabling is public and may be called without a window.
    if (!Window())
        return;
    QCheckBox& box = *FindControl<QCheckBox>(*Window(), 1031);
    const SizeLimitEnabling enabling = SizeLimitEnablingFor(m_Kind.Selected(), box.isChecked());
    // Disabling the box for the other kinds leaves its check state and the stored SizeLimit as
    // they are.
    box.setEnabled(enabling.box);
    FindControl<QLineEdit>(*Window(), 1032)->setEnabled(enabling.field);
}

void Dia_WhiteBlackProperties::OnOK()
{
    if (!UpdateData(true))
        return;
    // The values hold the condition's own Invert, so it comes back unchanged.
    if (m_pCondition)
        StoreConditionDialogValues(m_Values, *m_pCondition);
    EndDialog(platform::ui::kIdOk);
}
