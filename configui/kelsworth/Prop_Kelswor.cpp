/*
 * Builds the Kels.Wor page from its layout and binds its single check box, 1031, to
 * CheckMailboxExist in both directions.
 */
#include "configui/kelsworth/Prop_Kelswor.h"

#include "configui/PageControls.h"
#include "ui_Template155_KelsWor.h"

#include <QCheckBox>

Prop_Kelswor::Prop_Kelswor(std::string caption, KelsworPageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values)
{
}

void Prop_Kelswor::CreateControls(QWidget& page)
{
    Ui::Template155_KelsWor().setupUi(&page);
}

void Prop_Kelswor::DoDataExchange(platform::ui::DataExchange& exchange)
{
    exchange.Check(Control<QCheckBox>(*Widget(), 1031), m_Values.CheckMailboxExist);
}
