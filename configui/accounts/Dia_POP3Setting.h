#pragma once
// The account dialog "POP3/IMAP account configuration" (template 132): edits
// one account record. The caller copies an account into m_Account, runs the
// dialog, and after OK takes m_Account back; after Cancel m_Account is as it
// was. The rules live in AccountForm.h; this class binds them to the controls.
//
// Behaviour while it runs: the fields that the mailbox type, the re-route box
// and the keep choice make meaningless are disabled; choosing a server type
// moves a standard port to the type's standard port; the display name
// follows user name and server while it reads as they made it. OK refuses a
// time-out outside 10 to 3600 seconds, a number field that holds no whole
// number and a cycle interval below 1.
//
// The password is shown masked and is never written to a log.
//
// Threads: the GUI thread only.

#include "config/ConfigRecords.h"
#include "configui/accounts/AccountForm.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/RadioGroup.h"

class QComboBox;
class QLineEdit;

class Dia_POP3Setting : public platform::ui::Dialog {
public:
    explicit Dia_POP3Setting(QWidget* parent = nullptr) : Dialog(parent) {}

    POP3_IMAP_Properties m_Account;

protected:
    void CreateControls(QDialog& window) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;
    void OnOK() override;

private:
    void ApplyEnableRules();
    void OnServerType();
    void OnUserOrServerEdited();
    void FillScheduleDelayChoices();
    QLineEdit& Edit(int id) const;

    AccountForm m_Form;
    DisplayNameFollower m_Follower;
    platform::ui::RadioGroup m_ServerType;
    platform::ui::RadioGroup m_Distribution;
    platform::ui::RadioGroup m_Keep;
    QComboBox* m_ScheduleDelay = nullptr;
};
