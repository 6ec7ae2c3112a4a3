/*
 * Runs a property page modally in a sheet of its own: the script gets the page's widget, OK is
 * clicked, and if the page refused to close and the sheet is still visible, its window is closed
 * so RunModal returns.
 */
#include "tests/configui/PageTestSupport.h"

#include "platform/ui/Dialog.h"
#include "tests/platform/ui/support/GuiTest.h"

#include <QDialog>
#include <QPushButton>

int RunPage(platform::ui::PropertyPage& page, const std::function<void(QWidget&)>& script)
{
    platform::ui::PropertySheet sheet("Page test");
    sheet.AddPage(page);
    return RunModal([&] { return sheet.DoModal(); },
                    [&](QWidget& window) {
                        script(*page.Widget());
                        window.findChild<QPushButton*>("IDOK")->click();
                        if (sheet.Window() && sheet.Window()->isVisible())
                            window.close();
                    });
}
