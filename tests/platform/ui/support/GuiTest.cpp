#include "tests/platform/ui/support/GuiTest.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

RecordingMessageBoxes::RecordingMessageBoxes(int answer) : m_Answer(answer)
{
    platform::ui::SetMessageBoxService(this);
}

RecordingMessageBoxes::~RecordingMessageBoxes()
{
    platform::ui::SetMessageBoxService(nullptr);
}

int RecordingMessageBoxes::Show(QWidget* /*owner*/, const std::string& text, const std::string& caption,
                                platform::ui::MessageIcon icon, platform::ui::MessageButtons buttons)
{
    shown.push_back({text, caption, icon, buttons});
    return m_Answer;
}

ModalWatchdog::ModalWatchdog(int millis)
{
    // A window counts once it was the open one at two ticks in a row, so a
    // short-lived one is never taken. The timer goes on, so windows opened
    // from inside the cancelled one go too.
    QObject::connect(&m_Timer, &QTimer::timeout, [this] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog == m_Seen) {
            ADD_FAILURE() << "the modal window \"" << dialog->windowTitle().toStdString() << "\" was still open";
            dialog->done(QDialog::Rejected);
            dialog = nullptr;
        }
        m_Seen = dialog;
    });
    m_Timer.start(millis);
}

int RunModal(const std::function<int()>& run, const std::function<void(QWidget&)>& script)
{
    bool scripted = false;
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, [&] {
        QWidget* window = QApplication::activeModalWidget();
        if (!window) {
            ADD_FAILURE() << "no modal window is open";
            return;
        }
        scripted = true;
        script(*window);
    });
    start.start(0);
    const ModalWatchdog giveUp;
    const int result = run();
    EXPECT_TRUE(scripted);
    return result;
}

int main(int argc, char** argv)
{
    // The tests need no screen; a run by hand gets the same platform as CTest's.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
