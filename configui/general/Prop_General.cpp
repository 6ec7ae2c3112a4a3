/*
 * Builds the General page from its layout and binds three controls to the page values: the
 * postmaster address, the log mode radio pair and the log size field. CreateControls must run
 * before DoDataExchange, because the exchange reads and writes the radio group that CreateControls
 * fills.
 */
#include "configui/general/Prop_General.h"

#include "configui/PageControls.h"
#include "ui_Template146_General.h"

#include <QLineEdit>

Prop_General::Prop_General(std::string caption, GeneralPageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values)
{
}

void Prop_General::CreateControls(QWidget& page)
{
    Ui::Template146_General().setupUi(&page);
    // The group is emptied before the buttons are added, so it holds only this page's two buttons;
    // their add order decides which Logfileoption value each one stands for.
    m_LogMode = platform::ui::RadioGroup();
    m_LogMode.Add(Control<QRadioButton>(page, 1004));
    m_LogMode.Add(Control<QRadioButton>(page, 1005));
}

void Prop_General::DoDataExchange(platform::ui::DataExchange& exchange)
{
    const QWidget& page = *Widget();
    exchange.Text(Control<QLineEdit>(page, 1011), m_Values.Postmaster);
    exchange.Radio(m_LogMode, m_Values.Logfileoption);
    exchange.Number(Control<QLineEdit>(page, 1012), m_Values.Max_Logfile_Length, kMinLogfileKilobytes,
                    kMaxLogfileKilobytes);
}
