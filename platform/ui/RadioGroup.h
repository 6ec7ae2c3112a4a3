#pragma once
// A group of radio buttons bound to one index: 0 for the first button added,
// 1 for the second and so on, -1 when no button is checked. Unlike Qt's own
// exclusive groups it can show no selection again after one was made, which
// the dialogs need for stored values that match no button.
//
// The buttons belong to their dialog; the group only refers to them.

#include <QPointer>
#include <QRadioButton>

#include <vector>

namespace platform::ui {

class RadioGroup {
public:
    // Appends `button` as the next index.
    void Add(QRadioButton& button);
    // The index of the checked button, -1 when none is checked.
    int Selected() const;
    // Checks the button `index`; any index without a button (-1 included)
    // leaves every button unchecked.
    void Select(int index);
    // The button `index`; null when there is none.
    QRadioButton* Button(int index) const;
    int Count() const { return static_cast<int>(m_Buttons.size()); }

private:
    std::vector<QPointer<QRadioButton>> m_Buttons;
};

} // namespace platform::ui
