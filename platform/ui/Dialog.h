#pragma once
// A modal dialog of the framework: the layout comes from a dialog template
// (a Qt Designer file set up in CreateControls), the members are bound to the
// controls in DoDataExchange, and three hooks shape its life:
// - OnInitDialog runs once the controls exist; the default loads the members
//   into the controls;
// - OnOK runs for the OK button and Enter on the default button; the default
//   saves the controls into the members (nothing is stored when a check
//   fails, see DataExchange.h) and ends the dialog with kIdOk;
// - OnCancel runs for the Cancel button, Escape and the close box; the default
//   ends the dialog with kIdCancel.
// DoModal builds the window, runs it modally and destroys the window again;
// the members outlive it. The buttons named "IDOK" and "IDCANCEL" are wired
// to OnOK and OnCancel; "IDOK" is the default button unless the template
// names another one. The field labels get Alt letters (Keyboard.h).
//
// Threads: the GUI thread only.

#include "platform/ui/DataExchange.h"

#include <QDialog>
#include <QPointer>

namespace platform::ui {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class Dialog {
public:
    explicit Dialog(QWidget* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Shows the dialog modally; kIdOk or kIdCancel (or what EndDialog was given).
    int DoModal();
    // Ends the modal run with `result`.
    void EndDialog(int result);
    // Load (false) or save (true) the members through DoDataExchange; false
    // when a check failed while saving.
    bool UpdateData(bool save = true);
    // The window while the dialog runs; null otherwise.
    QDialog* Window() const { return m_Window; }

protected:
    virtual void CreateControls(QDialog& window);
    virtual void OnInitDialog();
    virtual void DoDataExchange(DataExchange& exchange);
    virtual void OnOK();
    virtual void OnCancel();

private:
    class ModalWindow;
    friend class ModalWindow;

    QWidget* m_Parent;
    QPointer<QDialog> m_Window;
};

} // namespace platform::ui
