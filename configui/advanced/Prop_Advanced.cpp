/*
 * Shows and stores the Advanced page's values. Checkboxes and edits bind directly to
 * AdvancedPageValues, the two local address combo boxes go through AddressBox, and the header
 * field boxes come from the HeaderFieldBoxes table. The domain replacement list is rebuilt from
 * Exchanged_Domains by FillReplacements after each add or remove that goes through. Each line
 * carries its entry's position as item data, so removal works on the sorted list. Clicking either
 * filter checkbox runs the enable rule for both filter edits again.
 */
#include "configui/advanced/Prop_Advanced.h"

#include "configui/PageControls.h"
#include "configui/advanced/AdvancedPageRules.h"
#include "configui/advanced/Dia_AddDomainExchange.h"
#include "platform/ui/ListBox.h"
#include "ui_Template152_Advanced.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

using platform::ui::ListBox;

namespace {

// Binds a local address box: filled with the choices, the stored text
// selected; stores the text shown.
void AddressBox(platform::ui::DataExchange& exchange, QComboBox& box, const std::vector<std::string>& localAddresses,
                std::string& value)
{
    // Holds the combo text read in the check step until the store step writes it to value; this
    // check never refuses.
    auto shown = std::make_shared<std::string>();
    exchange.Field(
        box,
        [&box, &localAddresses, &value] {
            // LocalAddressChoices works out both the entries and the line to select from the
            // machine's addresses and the stored value.
            const AdvancedPageRules::AddressChoices choices =
                AdvancedPageRules::LocalAddressChoices(localAddresses, value);
            FillComboBox(box, choices.entries, choices.selected);
        },
        [&box, shown]() -> std::optional<std::string> {
            *shown = ComboText(box);
            return std::nullopt;
        },
        [&value, shown] { value = *shown; });
}

} // namespace

Prop_Advanced::Prop_Advanced(std::string caption, AdvancedPageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values)
{
}

Prop_Advanced::~Prop_Advanced() = default;

void Prop_Advanced::CreateControls(QWidget& page)
{
    Ui::Template152_Advanced().setupUi(&page);
    // Sorted without regard to case, so a line's index can differ from the entry's position in
    // Exchanged_Domains; the item data links the two.
    m_Replacements = std::make_unique<ListBox>(Control<QListWidget>(page, 1074), ListBox::Order::SortedIgnoringCase);
    QObject::connect(&Control<QPushButton>(page, 1015), &QPushButton::clicked, &page, [this] { OnAdd(); });
    QObject::connect(&Control<QPushButton>(page, 1016), &QPushButton::clicked, &page, [this] { OnRemove(); });
    for (int id : {1036, 1037})
        QObject::connect(&Control<QCheckBox>(page, id), &QCheckBox::clicked, &page, [this] { ApplyFilterRule(); });
    // The list is filled here, once the list box exists; DoDataExchange never touches it.
    FillReplacements();
}

void Prop_Advanced::DoDataExchange(platform::ui::DataExchange& exchange)
{
    const QWidget& page = *Widget();
    exchange.Check(Control<QCheckBox>(page, 1036), m_Values.Enable_Filter_Recipient_Start);
    exchange.Text(Control<QLineEdit>(page, 1032), m_Values.Filter_Recipient_Start);
    exchange.Check(Control<QCheckBox>(page, 1037), m_Values.Enable_Filter_Recipient_End);
    exchange.Text(Control<QLineEdit>(page, 1033), m_Values.Filter_Recipient_End);
    exchange.Check(Control<QCheckBox>(page, 1035), m_Values.Enable_Eventlog);
    exchange.Check(Control<QCheckBox>(page, 1090), m_Values.RemoveReadReceiptRequests);
    exchange.Check(Control<QCheckBox>(page, 1091), m_Values.remove_sensitivity);
    AddressBox(exchange, Control<QComboBox>(page, 1081), m_Values.LocalAddresses, m_Values.External_source_IP);
    AddressBox(exchange, Control<QComboBox>(page, 1077), m_Values.LocalAddresses, m_Values.Internal_source_IP);
    const auto& boxes = HeaderFieldBoxes();
    // The same position indexes both the box table and HeaderFieldFlag, so the two must list the
    // fields in the same order.
    for (std::size_t position = 0; position < boxes.size(); ++position)
        exchange.Check(Control<QCheckBox>(page, boxes[position].controlId), HeaderFieldFlag(m_Values, position));
}

void Prop_Advanced::FillReplacements()
{
    // Clearing first keeps lines from doubling when this runs again after an add or remove.
    m_Replacements->ResetContent();
    for (std::size_t position = 0; position < m_Values.Exchanged_Domains.size(); ++position) {
        const int line = m_Replacements->AddString(AdvancedPageRules::LineOf(m_Values.Exchanged_Domains[position]));
        m_Replacements->SetItemData(line, static_cast<std::int64_t>(position));
    }
}

void Prop_Advanced::OnAdd()
{
    Dia_AddDomainExchange dialog(Widget());
    if (dialog.DoModal() != platform::ui::kIdOk)
        return;
    // The list is rebuilt only when ShowRefusal reports no refusal; after a refusal the list stays
    // as it was.
    if (!ShowRefusal(Widget(), AdvancedPageRules::AddReplacement(m_Values.Exchanged_Domains, dialog.m_OldDomain,
                                                                 dialog.m_NewDomain)))
        FillReplacements();
}

void Prop_Advanced::OnRemove()
{
    const int line = m_Replacements->GetCurSel();
    // No selection (-1) does nothing.
    if (line < 0)
        return;
    // The item data, not the line index, names the entry to remove; the list is rebuilt only when
    // RemoveReplacement reports a removal.
    if (AdvancedPageRules::RemoveReplacement(m_Values.Exchanged_Domains, m_Replacements->GetItemData(line)))
        FillReplacements();
}

void Prop_Advanced::ApplyFilterRule()
{
    const QWidget& page = *Widget();
    Control<QLineEdit>(page, 1032).setEnabled(Control<QCheckBox>(page, 1036).isChecked());
    Control<QLineEdit>(page, 1033).setEnabled(Control<QCheckBox>(page, 1037).isChecked());
}
