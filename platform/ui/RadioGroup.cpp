#include "platform/ui/RadioGroup.h"

namespace platform::ui {

void RadioGroup::Add(QRadioButton& button)
{
    m_Buttons.emplace_back(&button);
}

int RadioGroup::Selected() const
{
    for (std::size_t i = 0; i < m_Buttons.size(); ++i)
        if (m_Buttons[i] && m_Buttons[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

void RadioGroup::Select(int index)
{
    for (int i = 0; i < Count(); ++i) {
        QRadioButton* button = m_Buttons[static_cast<std::size_t>(i)];
        if (!button)
            continue;
        // An auto-exclusive button refuses to be unchecked while it is the
        // checked one of its group; lift that for the moment of the change.
        const bool exclusive = button->autoExclusive();
        button->setAutoExclusive(false);
        button->setChecked(i == index);
        button->setAutoExclusive(exclusive);
    }
}

QRadioButton* RadioGroup::Button(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_Buttons[static_cast<std::size_t>(index)];
}

} // namespace platform::ui
