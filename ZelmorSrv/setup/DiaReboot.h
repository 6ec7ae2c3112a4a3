#pragma once
// The dialog "Reboot needed" (template 145): "REBOOT NOW" (OK) and "Exit
// without Reboot" (Cancel). The design asked this after removing the service
// on systems without a service manager; on Linux removing the service never
// needs a restart, so no step shows it.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"

class DiaReboot : public platform::ui::Dialog {
public:
    explicit DiaReboot(QWidget* parent = nullptr) : Dialog(parent) {}

protected:
    void CreateControls(QDialog& window) override;
};
