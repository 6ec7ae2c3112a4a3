/*
 * Runs the Spam page on the sheet's SpamPageValues, which stay the data. The zone list box is a
 * sorted view whose item data holds each zone's index in Spamservers. The zone and word-list
 * handlers other than Remove call UpdateData(true) before opening their dialog, and Remove calls
 * it only with a zone selected, so text typed on the page survives the RefreshControls that
 * follows and writes the values back. The static kWordListRows table drives the twelve word-list
 * rows; each row names its label, its button, whether it is on the whitelist or the blacklist
 * side, and the sWordLists member.
 */
#include "configui/spam/Prop_Spam.h"

#include "configui/ListOperations.h"
#include "configui/PageControls.h"
#include "configui/spam/DiaBlocklist.h"
#include "configui/spam/Dia_Listedit.h"
#include "configui/spam/SpamPageCore.h"
#include "platform/ui/Controls.h"
#include "ui_150_Prop_Spam.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using platform::ui::FindControl;

// Each row is {label id, button id, whitelist, list}. The first six rows belong to the whitelist
// and the last six to the blacklist, with the members in the same order.
const Prop_Spam::WordListRow Prop_Spam::kWordListRows[12] = {
    {1062, 1061, true, &sWordLists::Sender},           {1081, 1082, true, &sWordLists::Recipient},
    {1083, 1122, true, &sWordLists::Subject},          {1124, 1123, true, &sWordLists::Text},
    {1085, 1119, true, &sWordLists::Attachementname},  {1089, 1120, true, &sWordLists::Header},
    {1128, 1126, false, &sWordLists::Sender},          {1129, 1127, false, &sWordLists::Recipient},
    {1130, 1136, false, &sWordLists::Subject},         {1138, 1137, false, &sWordLists::Text},
    {1131, 1134, false, &sWordLists::Attachementname}, {1132, 1135, false, &sWordLists::Header},
};

Prop_Spam::Prop_Spam(std::string caption, SpamPageValues& values) : PropertyPage(std::move(caption)), m_Values(values)
{
}

std::vector<std::string>& Prop_Spam::ListOf(const WordListRow& row)
{
    // Picks the whitelist or the blacklist, then the row's member through the pointer to member.
    // The result is a reference that OnEditWordList writes through.
    return (row.whitelist ? m_Values.Whitelist : m_Values.Blacklist).*row.list;
}

void Prop_Spam::CreateControls(QWidget& page)
{
    Ui::Page150().setupUi(&page);
    m_Mode = platform::ui::RadioGroup();
    // The button order gives the value of Antispam_Mode: 1004 is 0, 1050 is 1 and 1051 is 2.
    for (const int id : {1004, 1050, 1051})
        m_Mode.Add(*FindControl<QRadioButton>(page, id));
    QListWidget& zones = *FindControl<QListWidget>(page, 1008);
    m_Zones = std::make_unique<platform::ui::ListBox>(zones, platform::ui::ListBox::Order::SortedIgnoringCase);
    const std::pair<int, void (Prop_Spam::*)()> handlers[] = {
        {1015, &Prop_Spam::OnAddZone},
        {1059, &Prop_Spam::OnChangeZone},
        {1016, &Prop_Spam::OnRemoveZone},
    };
    for (const auto& [id, handler] : handlers)
        QObject::connect(FindControl<QPushButton>(page, id), &QPushButton::clicked, &page,
                         [this, h = handler] { (this->*h)(); });
    // A double click edits the selected zone, as the Change button does.
    QObject::connect(&zones, &QListWidget::itemDoubleClicked, &page, [this] { OnChangeZone(); });
    // Each lambda keeps a reference to its row in the static table, which lasts for the whole
    // program.
    for (const WordListRow& row : kWordListRows)
        QObject::connect(FindControl<QPushButton>(page, row.buttonId), &QPushButton::clicked, &page,
                         [this, &row] { OnEditWordList(row); });
}

void Prop_Spam::OnInitDialog()
{
    RefreshControls();
}

void Prop_Spam::DoDataExchange(platform::ui::DataExchange& exchange)
{
    QWidget& page = *Widget();
    exchange.Check(*FindControl<QCheckBox>(page, 1034), m_Values.Enable_Antispam);
    exchange.Radio(m_Mode, m_Values.Antispam_Mode);
    exchange.Text(*FindControl<QLineEdit>(page, 1054), m_Values.Spam_Operator);
}

void Prop_Spam::RefreshControls()
{
    if (!m_Zones || !Widget())
        return;
    m_Zones->ResetContent();
    for (std::size_t i = 0; i < m_Values.Spamservers.size(); ++i)
        m_Zones->SetItemData(m_Zones->AddString(m_Values.Spamservers[i].ZoneName), static_cast<std::int64_t>(i));
    // UpdateData(false) overwrites the controls from m_Values, which is why the handlers first
    // read the controls with UpdateData(true).
    UpdateData(false);
    for (const WordListRow& row : kWordListRows) {
        QLabel& label = *FindControl<QLabel>(*Widget(), row.labelId);
        // CountLabelText gets the label's current text and the list's size, so the count is
        // rewritten on every refresh.
        label.setText(QString::fromStdString(CountLabelText(label.text().toStdString(), ListOf(row).size())));
    }
}

int Prop_Spam::SelectedZone() const
{
    const int line = m_Zones ? m_Zones->GetCurSel() : -1;
    if (line < 0)
        return -1;
    const auto position = static_cast<int>(m_Zones->GetItemData(line));
    // The item data is checked against the current size of Spamservers, so a line pointing past
    // the end gives -1.
    return IsListPosition(m_Values.Spamservers, position) ? position : -1;
}

void Prop_Spam::OnAddZone()
{
    UpdateData(true);
    DiaBlocklist dialog;
    // Only OK adds a zone; the name is stored as typed, within kSpamserversLimit.
    if (dialog.DoModal() == platform::ui::kIdOk)
        ShowRefusal(Widget(),
                    AppendListEntry(m_Values.Spamservers, Spamserver_Properties{dialog.m_strZone}, kSpamserversLimit));
    RefreshControls();
}

void Prop_Spam::OnChangeZone()
{
    const int position = SelectedZone();
    if (position < 0)
        return;
    UpdateData(true);
    DiaBlocklist dialog;
    dialog.m_strZone = m_Values.Spamservers[static_cast<std::size_t>(position)].ZoneName;
    // Cancel leaves the zone as it was and skips the refresh.
    if (dialog.DoModal() != platform::ui::kIdOk)
        return;
    // ChangeZone gets the stored position, not the line in the sorted box.
    ChangeZone(m_Values.Spamservers, position, dialog.m_strZone);
    RefreshControls();
}

void Prop_Spam::OnRemoveZone()
{
    const int position = SelectedZone();
    if (position < 0)
        return;
    UpdateData(true);
    RemoveListEntry(m_Values.Spamservers, position);
    RefreshControls();
}

void Prop_Spam::OnEditWordList(const WordListRow& row)
{
    UpdateData(true);
    Dia_Listedit dialog;
    // WordListTitle works from the label's text, which RefreshControls has already filled with the
    // count.
    dialog.m_strTitle = WordListTitle(FindControl<QLabel>(*Widget(), row.labelId)->text().toStdString());
    // The dialog edits a copy; the row's list is replaced only when the dialog did not end with
    // Cancel.
    dialog.m_List = ListOf(row);
    if (RunWordListDialog(dialog) != platform::ui::kIdCancel)
        ListOf(row) = dialog.m_List;
    RefreshControls();
}

int Prop_Spam::RunWordListDialog(Dia_Listedit& dialog)
{
    return dialog.DoModal();
}
