// Shows the outgoing relay page ("Ausgehend", which the sheet never makes a
// tab of) alone in a sheet with sample values on the screen the platform
// gives, and writes the sheet's window to the PNG file named on the command
// line.

#include "configui/send/Prop_Send.h"
#include "platform/ui/Dialog.h"
#include "tests/support/WindowGrab.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    Zelmor_Configuration settings;
    settings.Out_SMTP_enable = true;
    settings.Out_SMTP_Server = "smtp.provider.example";
    settings.Out_SMTP_Port = 465;
    settings.Out_SMTP_TLS = true;
    settings.Out_SMTP_needs_Auth = true;
    settings.Out_SMTP_Username = "relay";
    settings.Out_SMTP_Password = "not shown";
    SheetValues values = SheetValues::CopyIn(settings);
    Prop_Send page("Ausgehend", values.Send);
    platform::ui::PropertySheet sheet("Zelmor");
    sheet.AddPage(page);
    return ShowAndGrab(
        argv[1], [&] { return sheet.Window(); }, [&] { sheet.DoModal(); });
}
