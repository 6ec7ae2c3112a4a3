#include "configui/antivirus/Prop_Antivirus.h"

#include "configui/PageControls.h"
#include "configui/antivirus/AntivirusPageRules.h"
#include "ui_Template147_Antivirus.h"

#include <QLineEdit>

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
    m_Mode = group({1040, 1038, 1039});
    m_Update = group({1041, 1042});
    m_Action = group({1004, 1050, 1051, 1005});
    for (int id : {1040, 1039})
        QObject::connect(&Control<QRadioButton>(page, id), &QRadioButton::clicked, &page,
                         [this] { ApplyEnableRule(); });
}

void Prop_Antivirus::OnInitDialog()
{
    PropertyPage::OnInitDialog();
    ApplyEnableRule();
}

void Prop_Antivirus::DoDataExchange(platform::ui::DataExchange& exchange)
{
    exchange.Radio(m_Mode, m_Values.Enable_Antivirus);
    exchange.Radio(m_Update, m_Values.AV_Update);
    exchange.Radio(m_Action, m_Values.AV_Deliver_or_Divert);
    exchange.Text(Control<QLineEdit>(*Widget(), 1032), m_Values.Virus_Operator);
}

void Prop_Antivirus::ApplyEnableRule()
{
    const bool enabled = AntivirusUpdateChoiceEnabled(m_Mode.Selected());
    for (int index = 0; index < m_Update.Count(); ++index)
        m_Update.Button(index)->setEnabled(enabled);
}
