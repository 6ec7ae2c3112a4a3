#pragma once
// Keyboard use of a dialog or a property page, set up once its controls exist
// (Dialog and PropertySheet call these; pages and dialogs need not):
// - every field label gets an Alt letter and the field beside it as buddy;
// - a property sheet opens with the focus on the first field of its page, not
//   on the tab bar, and Tab goes through the fields as they are laid out
//   (their layout files list them in that order), then OK and Cancel.
//
// Threads: the GUI thread only.

class QWidget;

namespace platform::ui {

// Gives each field label below `root` a mnemonic and a buddy: a label whose
// text ends with ":" and holds no "&" yet, and that has no buddy, gets as
// buddy the first control taking the Tab focus in the layout cell after it
// (the next column of its grid row, or the next item of its row or column),
// and as Alt letter the first letter or digit of its text that no button,
// check box, group box or label below `root` or `alsoShown` (the controls
// shown with it, such as a sheet's OK and Cancel) uses yet. A label with no
// such control or no free letter stays as it is.
void GiveLabelsMnemonics(QWidget& root, const QWidget* alsoShown = nullptr);

// Focuses the first control below `root` in the focus chain that takes the Tab
// focus and is enabled; nothing when there is none.
void FocusFirstField(QWidget& root);

// Moves `ok`, then `cancel`, to the end of the focus chain of their window.
void PutEndButtonsLast(QWidget& ok, QWidget& cancel);

} // namespace platform::ui
