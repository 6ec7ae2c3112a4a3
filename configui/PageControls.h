#pragma once
// Helpers shared by the pages of the configuration sheet: finding a control
// of a page's layout by its id, and filling a sorted combo box.
//
// Threads: the GUI thread only.

#include "platform/ui/Controls.h"

#include <QComboBox>

#include <optional>
#include <string>
#include <vector>

// The control `id` of type T below `root`. A missing control is a fault of
// the layout file and ends the program with its id.
template <class T> T& Control(const QWidget& root, int id)
{
    T* control = platform::ui::FindControl<T>(root, id);
    if (!control)
        qFatal("control %d missing from the layout of \"%s\"", id, qPrintable(root.objectName()));
    return *control;
}

// Replaces the combo box's entries by `entries` (in that order) and selects
// the entry `selected`; -1 selects none and empties an edit field.
void FillComboBox(QComboBox& box, const std::vector<std::string>& entries, int selected);

// The text a combo box shows: its edit field's text, or the selected entry.
std::string ComboText(const QComboBox& box);

// Shows `refusal` (an addition beyond a list's limit, ...) in a message box
// with the warning icon over `owner`. True when there was one to show.
bool ShowRefusal(QWidget* owner, const std::optional<std::string>& refusal);
