#pragma once
// Shared by the Qt tests (label "gui", offscreen): a message-box service that
// records what was shown instead of waiting for a user, and a way to act
// inside a modal run.

#include "platform/ui/MessageBox.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class QWidget;

struct ShownMessage {
    std::string text;
    std::string caption;
    platform::ui::MessageIcon icon;
    platform::ui::MessageButtons buttons;
};

// Installed while it lives; answers every box with `answer`.
class RecordingMessageBoxes final : public platform::ui::MessageBoxService {
public:
    explicit RecordingMessageBoxes(int answer = platform::ui::kResultOk);
    ~RecordingMessageBoxes() override;
    RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
    RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

    int Show(QWidget* owner, const std::string& text, const std::string& caption, platform::ui::MessageIcon icon,
             platform::ui::MessageButtons buttons) override;

    std::vector<ShownMessage> shown;

private:
    int m_Answer;
};

// While it lives, a modal window open for a whole `millis` (checked every
// `millis`) is cancelled and the test fails, so a test that misses a window
// ends with a message instead of waiting for ever.
class ModalWatchdog {
public:
    explicit ModalWatchdog(int millis = 5000);

private:
    QTimer m_Timer;
    QPointer<QDialog> m_Seen;
};

// Calls `run` (which starts a modal loop) and `script` once that loop runs;
// `script` gets the modal window. A window left open for five seconds is
// cancelled and the test fails. Returns what `run` returned.
int RunModal(const std::function<int()>& run, const std::function<void(QWidget&)>& script);
