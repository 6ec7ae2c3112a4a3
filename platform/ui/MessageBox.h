#pragma once
// The message-box service of the dialogs: every box that a dialog, a page or
// the data exchange shows goes through the installed service, so tests can
// replace the real box by one that records what was asked and answers at once.
//
// Threads: the GUI thread only.

#include <string>

class QWidget;

namespace platform::ui {

enum class MessageIcon { None, Information, Warning, Error, Question };
// YesNoDefaultNo: a question whose careless answer (Enter) must be No.
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoDefaultNo };

// What the user chose; the numbers are the modal results of the dialogs.
enum MessageResult : int { kResultOk = 1, kResultCancel = 2, kResultYes = 6, kResultNo = 7 };

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows `text` with `caption`; `owner` may be null (a box without owner
    // window). Returns the button chosen.
    virtual int Show(QWidget* owner, const std::string& text, const std::string& caption, MessageIcon icon,
                     MessageButtons buttons) = 0;
};

// Installs `service` (not owned; it must outlive its installation); null
// restores the real boxes over QMessageBox.
void SetMessageBoxService(MessageBoxService* service);

// Shows a box through the installed service.
int ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                   MessageIcon icon = MessageIcon::None, MessageButtons buttons = MessageButtons::Ok);

// Plays the system's error beep (QApplication::beep).
void Beep();

} // namespace platform::ui
