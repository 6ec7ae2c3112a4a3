/*
 * Builds the replacement dialog from its generated layout and binds its two edits to m_OldDomain
 * and m_NewDomain. On OK the old domain is checked with MakeReplacement against the new one, and a
 * refusal returns kEmptyOldDomainMessage.
 */
#include "configui/advanced/Dia_AddDomainExchange.h"

#include "configui/PageControls.h"
#include "configui/advanced/AdvancedPageRules.h"
#include "ui_Template121_AddDomainExchange.h"

#include <QLineEdit>

#include <memory>

void Dia_AddDomainExchange::CreateControls(QDialog& window)
{
    Ui::Template121_AddDomainExchange().setupUi(&window);
}

void Dia_AddDomainExchange::DoDataExchange(platform::ui::DataExchange& exchange)
{
    const QWidget& window = *Window();
    auto& oldEdit = Control<QLineEdit>(window, 1032);
    auto& newEdit = Control<QLineEdit>(window, 1033);
    // Carries the text read in the check step to the store step, so m_OldDomain gets exactly the
    // text that was checked.
    auto typed = std::make_shared<std::string>();
    exchange.Field(
        oldEdit, [this, &oldEdit] { oldEdit.setText(QString::fromStdString(m_OldDomain)); },
        [&oldEdit, &newEdit, typed]() -> std::optional<std::string> {
            *typed = oldEdit.text().toStdString();
            if (!AdvancedPageRules::MakeReplacement(*typed, newEdit.text().toStdString()))
                return std::string(kEmptyOldDomainMessage);
            return std::nullopt;
        },
        [this, typed] { m_OldDomain = *typed; });
    exchange.Text(newEdit, m_NewDomain);
}
