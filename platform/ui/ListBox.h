#pragma once
// A list box over a QListWidget with the operations the dialogs use: lines
// kept in the order added or sorted without regard to letter case, one
// number of item data per line (the dialogs keep each line's list position
// there), and a current selection that may be none (-1).
//
// The list widget belongs to its dialog; the list box only refers to it.

#include <QListWidget>
#include <QPointer>

#include <cstdint>
#include <string>

namespace platform::ui {

class ListBox {
public:
    enum class Order { Unsorted, SortedIgnoringCase };

    ListBox(QListWidget& list, Order order);

    // Adds a line: at the end, or for a sorted list before the first line that
    // sorts after it (ASCII letters compared without regard to case). Returns
    // the new line's index.
    int AddString(const std::string& text);
    // Inserts a line at `index` (-1: at the end) regardless of the order.
    int InsertString(int index, const std::string& text);
    // Removes the line `index`; false when there is none.
    bool DeleteString(int index);
    void ResetContent();

    int GetCount() const;
    // The line's text; empty for an index without a line.
    std::string GetText(int index) const;
    // Item data of the line; false when there is no such line.
    bool SetItemData(int index, std::int64_t data);
    // Item data of the line; 0 when none was set or there is no such line.
    std::int64_t GetItemData(int index) const;
    // The selected line, -1 when none.
    int GetCurSel() const;
    // Selects the line `index`; -1 (or any index without a line) clears the selection.
    void SetCurSel(int index);

private:
    QPointer<QListWidget> m_List;
    Order m_Order;
};

// Orders two texts as the sorted list does: byte by byte, ASCII letters as small letters.
bool LessIgnoringCase(const std::string& a, const std::string& b);

} // namespace platform::ui
