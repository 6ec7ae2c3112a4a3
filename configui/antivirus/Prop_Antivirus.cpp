/*
 * Binds the Antivirus page's three radio groups, the operator address and the two signature source
 * edits to AntivirusPageValues. The update radios are enabled by AntivirusUpdateChoiceEnabled from
 * the selected mode, both when the page opens and after a click on mode button 1040 or 1039. The
 * folder and server edits go through ShapedText, which refuses text that lacks the shape of its
 * setting row. When SignatureSourceEditable is false, both edits are made read-only and get a
 * placeholder and a tooltip.
 */
#include "configui/antivirus/Prop_Antivirus.h"

#include "common/ktFormat.h"
#include "config/SettingsCheck.h"
#include "configui/PageControls.h"
#include "configui/antivirus/AntivirusPageRules.h"
#include "ui_Template147_Antivirus.h"

#include <QLineEdit>

#include <memory>

namespace {

constexpr int kDatabaseFolderId = 1043;
constexpr int kUpdateServerId = 1044;

} // namespace

Prop_Antivirus::Prop_Antivirus(std::string caption, AntivirusPageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values)
{
}

void Prop_Antivirus::CreateControls(QWidget& page)
{
    Ui::Template147_Antivirus().setupUi(&page);
    auto group = [&page](std::initializer_list<int> ids) {
        platform::ui::RadioGroup radios;
        for (int id : ids)
            radios.Add(Control<QRadioButton>(page, id));
        return radios;
    };
    // In each group the order of the ids sets the button positions that Radio exchanges with the
    // stored value.
    m_Mode = group({1040, 1038, 1039});
    m_Update = group({1041, 1042});
    m_Action = group({1004, 1050, 1051, 1005});
    // Only these two mode buttons run the rule again; 1038 gets no handler.
    for (int id : {1040, 1039})
        QObject::connect(&Control<QRadioButton>(page, id), &QRadioButton::clicked, &page,
                         [this] { ApplyEnableRule(); });
}

void Prop_Antivirus::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    ApplyEnableRule();
    if (m_Values.SignatureSourceEditable)
        return;
    for (int id : {kDatabaseFolderId, kUpdateServerId}) {
        QLineEdit& edit = Control<QLineEdit>(*Widget(), id);
        edit.setReadOnly(true);
        edit.setPlaceholderText(QString::fromStdString(FormatResourceString(TextId::SetOnTheServiceMachineShort)));
        edit.setToolTip(QString::fromStdString(FormatResourceString(TextId::SetOnTheServiceMachine)));
    }
}

void Prop_Antivirus::DoDataExchange(platform::ui::DataExchange& exchange)
{
    exchange.Radio(m_Mode, m_Values.Enable_Antivirus);
    exchange.Radio(m_Update, m_Values.AV_Update);
    exchange.Radio(m_Action, m_Values.AV_Deliver_or_Divert);
    exchange.Text(Control<QLineEdit>(*Widget(), 1032), m_Values.Virus_Operator);
    ShapedText(exchange, kDatabaseFolderId, SettingOf(&Zelmor_Configuration::AV_Database_Folder),
               m_Values.AV_Database_Folder);
    ShapedText(exchange, kUpdateServerId, SettingOf(&Zelmor_Configuration::AV_Update_Server),
               m_Values.AV_Update_Server);
}

void Prop_Antivirus::ShapedText(platform::ui::DataExchange& exchange, int id, const SettingRow& row, std::string& value)
{
    QLineEdit& edit = Control<QLineEdit>(*Widget(), id);
    // Shares the text read in the check step with the store step, so value gets exactly what
    // TextOutOfShape was given.
    auto read = std::make_shared<std::string>();
    exchange.Field(
        edit, [&edit, &value] { edit.setText(QString::fromStdString(value)); },
        [&edit, &row, read] {
            *read = edit.text().toStdString();
            // The check's result is whatever TextOutOfShape returns for this row and text.
            return TextOutOfShape(row, *read);
        },
        [&value, read] { value = *read; });
}

void Prop_Antivirus::ApplyEnableRule()
{
    // Only the mode AntivirusUpdateChoiceEnabled accepts enables the update buttons; any other
    // selection disables all of them.
    const bool enabled = AntivirusUpdateChoiceEnabled(m_Mode.Selected());
    for (int index = 0; index < m_Update.Count(); ++index)
        m_Update.Button(index)->setEnabled(enabled);
}
