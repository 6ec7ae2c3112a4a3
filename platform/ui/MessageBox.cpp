/*
 * Provides the message-box service through a replaceable global pointer that ShowMessageBox calls.
 * The built-in service builds a modal QMessageBox, maps the icon and button set onto Qt's and
 * widens the box so its title fits. It then runs the box and turns the button clicked into
 * kResultOk, kResultCancel, kResultYes or kResultNo.
 */
#include "platform/ui/MessageBox.h"

#include "platform/ui/TitleWidth.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>

namespace platform::ui {
namespace {

class QtMessageBoxes final : public MessageBoxService {
public:
    int Show(QWidget* owner, const std::string& text, const std::string& caption, MessageIcon icon,
             MessageButtons buttons) override
    {
        // The box starts with no buttons so that the switch below sets exactly one set. `owner`
        // may be null.
        QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::NoButton, owner);
        switch (buttons) {
        case MessageButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case MessageButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case MessageButtons::YesNoDefaultNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            // Both Enter and Escape give No for this set.
            box.setDefaultButton(QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            break;
        }
        // A message box takes no minimum width; a spacer across its grid keeps
        // the whole title in sight.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addItem(new QSpacerItem(TitleWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                          grid->rowCount(), 0, 1, grid->columnCount());
        switch (box.exec()) {
        case QMessageBox::Yes:
            return kResultYes;
        case QMessageBox::No:
            return kResultNo;
        case QMessageBox::Cancel:
            return kResultCancel;
        default:
            // Any result other than Yes, No or Cancel lands here. A Yes/No box reports No, so a
            // dismissed question counts as a refusal; an Ok box reports Ok.
            return buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoDefaultNo ? kResultNo
                                                                                                 : kResultOk;
        }
    }

private:
    static QMessageBox::Icon ToQtIcon(MessageIcon icon)
    {
        switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
        }
        // MessageIcon::None and any value outside the enumerators give a box without an icon.
        return QMessageBox::NoIcon;
    }
};

QtMessageBoxes g_QtBoxes;
// Starts at the built-in service, so boxes work before any service is installed.
MessageBoxService* g_pService = &g_QtBoxes;

} // namespace

void SetMessageBoxService(MessageBoxService* service)
{
    // Null falls back to the built-in service, so g_pService is never null when ShowMessageBox
    // calls through it.
    g_pService = service ? service : &g_QtBoxes;
}

int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, MessageIcon icon,
                   MessageButtons buttons)
{
    return g_pService->Show(owner, text, caption, icon, buttons);
}

void Beep()
{
    QApplication::beep();
}

} // namespace platform::ui
