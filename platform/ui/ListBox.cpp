/*
 * Wraps a QListWidget held through a QPointer, keeping its lines in the order added or sorted by
 * an ASCII-only case fold, with one 64-bit number per line stored under Qt::UserRole. AddString
 * finds a sorted slot only if the lines already there are sorted. InsertString places a line
 * anywhere and does not keep that order.
 */
#include "platform/ui/ListBox.h"

#include <algorithm>

namespace platform::ui {
namespace {

constexpr int kItemDataRole = Qt::UserRole;

// Only 'A' to 'Z' are lowered; bytes from 128 up stay as they are and compare as unsigned, so they
// sort after every ASCII character.
unsigned char Folded(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

} // namespace

bool LessIgnoringCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Folded(x) < Folded(y); });
}

ListBox::ListBox(QListWidget& list, Order order) : m_List(&list), m_Order(order) {}

int ListBox::AddString(const std::string& text)
{
    int index = GetCount();
    if (m_Order == Order::SortedIgnoringCase) {
        // The scan stops at the first line that sorts after the text, so equal lines keep the
        // order they were added in. For example, adding "banana" to "apple", "Cherry" stops at
        // index 1.
        index = 0;
        while (index < GetCount() && !LessIgnoringCase(text, GetText(index)))
            ++index;
    }
    return InsertString(index, text);
}

int ListBox::InsertString(int index, const std::string& text)
{
    // Any index out of range, not only -1, appends. For example, 10 in a three-line list becomes
    // 3.
    if (index < 0 || index > GetCount())
        index = GetCount();
    m_List->insertItem(index, QString::fromStdString(text));
    return index;
}

bool ListBox::DeleteString(int index)
{
    if (index < 0 || index >= GetCount())
        return false;
    // takeItem only unlinks the item, so it is deleted here.
    delete m_List->takeItem(index);
    return true;
}

void ListBox::ResetContent()
{
    m_List->clear();
}

int ListBox::GetCount() const
{
    return m_List->count();
}

std::string ListBox::GetText(int index) const
{
    const QListWidgetItem* line = m_List->item(index);
    return line ? line->text().toStdString() : std::string();
}

bool ListBox::SetItemData(int index, std::int64_t data)
{
    QListWidgetItem* line = m_List->item(index);
    if (!line)
        return false;
    line->setData(kItemDataRole, QVariant::fromValue<qint64>(data));
    return true;
}

std::int64_t ListBox::GetItemData(int index) const
{
    const QListWidgetItem* line = m_List->item(index);
    // An unset role gives a null QVariant, whose toLongLong is 0, so 0 can mean unset, stored zero
    // or no line.
    return line ? line->data(kItemDataRole).toLongLong() : 0;
}

int ListBox::GetCurSel() const
{
    const QListWidgetItem* line = m_List->currentItem();
    // A current item that is not selected still counts as no selection.
    return line && line->isSelected() ? m_List->row(line) : -1;
}

void ListBox::SetCurSel(int index)
{
    if (index < 0 || index >= GetCount()) {
        // Both the current row and the selection are cleared, because GetCurSel checks the two
        // together.
        m_List->setCurrentRow(-1);
        m_List->clearSelection();
        return;
    }
    m_List->setCurrentRow(index);
}

} // namespace platform::ui
