#include "platform/ui/TitleWidth.h"

#include <QFontMetrics>
#include <QWidget>

namespace platform::ui {

namespace {

// The title bar's icon and its minimise, maximise and close buttons.
constexpr int kTitleBarRoom = 120;

} // namespace

int TitleWidth(const QWidget& window)
{
    const int text = window.fontMetrics().horizontalAdvance(window.windowTitle());
    return text + text / 5 + kTitleBarRoom;
}

} // namespace platform::ui
