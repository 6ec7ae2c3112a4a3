#pragma once
// The width a window needs so that the window manager shows its whole title
// instead of cutting it in the middle ("Add Sche… Time"): the title in the
// window's font, widened a little for the bolder title-bar fonts, and room for
// the title bar's icon and buttons. Dialogs and message boxes are made at
// least this wide.
//
// Threads: the GUI thread only.

class QWidget;

namespace platform::ui {

int TitleWidth(const QWidget& window);

} // namespace platform::ui
