#pragma once
// The set-up dialog "Zelmor service installation" (template 110): install
// and start the service (1001), stop and remove it (1002), open the
// configuration sheet (1003), set the administration password (1004), Exit
// (2). Every button stays enabled whatever the state of the service; the
// service actions report through message boxes (ServiceSetupActions.h) and
// the dialog stays open.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"

class Zelmor_Configuration;

class Dia_Install_or_Remove : public platform::ui::Dialog {
public:
    // `settings` is what the configure button edits (loaded from the store
    // first, saved after OK).
    explicit Dia_Install_or_Remove(Zelmor_Configuration& settings, QWidget* parent = nullptr)
        : Dialog(parent), m_Settings(settings)
    {
    }

protected:
    void CreateControls(QDialog& window) override;

private:
    void OnInstall();
    void OnRemove();
    void OnConfigure();
    void OnPassword();

    Zelmor_Configuration& m_Settings;
};
