/*
 * Binds the Exchange page's controls to SMTPPageValues: the server, port and time-out edits with
 * their ranges, and three reaction combo boxes through Reaction. On load, each reaction box is
 * filled with its choices in sorted order. On save, it stores the value of the text it shows;
 * ExchangePageRules is used in both directions.
 */
#include "configui/exchange/Prop_SMTP.h"

#include "config/SettingsTable.h"
#include "configui/PageControls.h"
#include "platform/ui/ListBox.h"
#include "ui_Template133_Exchange.h"

#include <QLineEdit>

#include <algorithm>
#include <memory>

namespace {

// The row's choices as the box lists them: sorted, as the box sorts its list.
std::vector<std::string> SortedChoices(ExchangeReactionRow row)
{
    std::vector<std::string> choices = ExchangePageRules::Choices(row);
    std::stable_sort(choices.begin(), choices.end(), platform::ui::LessIgnoringCase);
    return choices;
}

} // namespace

// Keeps a reference to values, so the values object must outlive the page.
Prop_SMTP::Prop_SMTP(std::string caption, SMTPPageValues& values) : PropertyPage(std::move(caption)), m_Values(values)
{
}

void Prop_SMTP::CreateControls(QWidget& page)
{
    Ui::Template133_Exchange().setupUi(&page);
}

void Prop_SMTP::DoDataExchange(platform::ui::DataExchange& exchange)
{
    const QWidget& page = *Widget();
    exchange.Text(Control<QLineEdit>(page, 1009), m_Values.Server);
    exchange.Number(Control<QLineEdit>(page, 1010), m_Values.Port, SheetBoundsOf(&Zelmor_Configuration::Port).min,
                    SheetBoundsOf(&Zelmor_Configuration::Port).max);
    exchange.Number(Control<QLineEdit>(page, 1011), m_Values.Timeout, kMinSmtpTimeout, kMaxSmtpTimeout);
    Reaction(exchange, Control<QComboBox>(page, 1091), ExchangeReactionRow::UnknownUser,
             m_Values.React_on_Exchange_Err1);
    Reaction(exchange, Control<QComboBox>(page, 1092), ExchangeReactionRow::Refused, m_Values.React_on_Exchange_Err2);
    Reaction(exchange, Control<QComboBox>(page, 1093), ExchangeReactionRow::NoSender, m_Values.React_on_Exchange_Err3);
}

void Prop_SMTP::Reaction(platform::ui::DataExchange& exchange, QComboBox& box, ExchangeReactionRow row, int& value)
{
    // Shared by the read and store lambdas. The read lambda records the shown text and never
    // refuses, and the store maps that text to a value, so the store relies on the read having run
    // first.
    auto shown = std::make_shared<std::string>();
    exchange.Field(
        box,
        [&box, row, &value] {
            // The sorted list is searched because sorting moves choices out of value order. The
            // found index is the box's position for the stored value.
            const std::vector<std::string> choices = SortedChoices(row);
            const std::optional<std::string> text = ExchangePageRules::TextOf(row, value);
            const auto found = text ? std::find(choices.begin(), choices.end(), *text) : choices.end();
            // A value the row does not list, or a text not in the list, selects nothing (-1).
            FillComboBox(box, choices, found == choices.end() ? -1 : static_cast<int>(found - choices.begin()));
        },
        [&box, shown]() -> std::optional<std::string> {
            *shown = ComboText(box);
            // The current value is passed to ValueOf as the fallback, so an unmatched typed text
            // leaves the setting as it was.
            return std::nullopt;
        },
        [row, &value, shown] { value = ExchangePageRules::ValueOf(row, *shown, value); });
}
