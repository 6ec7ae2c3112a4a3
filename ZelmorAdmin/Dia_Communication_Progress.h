#pragma once
// The small window that shows the steps of a configuration exchange: a text,
// a bar from 0 to 100 and Cancel. Cancel (or Escape, or the close box) sets
// the cancel flag, tells the owner, and closes the window; the owner ends the
// exchange at its next step.
//
// Threads: the GUI thread.

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;

class Dia_Communication_Progress : public QDialog {
public:
    explicit Dia_Communication_Progress(QWidget* parent, std::function<void()> onCancel);

    // Shows the step's text and position.
    void Update(const std::string& text, int percent);
    bool Cancelled() const { return m_bCancelled; }
    int Position() const;
    std::string Text() const;

    void reject() override;

private:
    QLabel* m_Text;
    QProgressBar* m_Bar;
    std::function<void()> m_OnCancel;
    bool m_bCancelled = false;
};
