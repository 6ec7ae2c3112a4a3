#pragma once
// Shared by the page tests: driving a dialog that a page opens from inside
// the sheet's own modal run, and finding a page's controls by id.

#include "platform/ui/Controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

// Calls `open`, which opens a modal dialog, and runs `script` on that dialog
// once its loop runs; the script must end the dialog.
inline void OpenModal(const std::function<void()>& open, const std::function<void(QWidget&)>& script)
{
    QWidget* opener = QApplication::activeModalWidget();
    bool ran = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&script, &ran, opener] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog == opener) {
            ADD_FAILURE() << "no dialog was opened";
            return;
        }
        ran = true;
        script(*dialog);
    });
    timer.start(0);
    open();
    EXPECT_TRUE(ran) << "no dialog was opened";
}

// Clicks `button`, which opens a modal dialog, and runs `script` on it.
inline void ClickIntoModal(QAbstractButton& button, const std::function<void(QWidget&)>& script)
{
    OpenModal([&button] { button.click(); }, script);
}

template <class T> T& Control(const QWidget& window, int id)
{
    T* control = platform::ui::FindControl<T>(window, id);
    EXPECT_NE(control, nullptr) << "control " << id;
    return *control;
}

// The texts of a list's lines in the order shown.
inline std::vector<std::string> ListLines(const QListWidget& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.count(); ++i)
        lines.push_back(list.item(i)->text().toStdString());
    return lines;
}

// Selects the line showing `text`; false when there is none.
inline bool SelectLine(QListWidget& list, const std::string& text)
{
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text().toStdString() == text) {
            list.setCurrentRow(i);
            return true;
        }
    return false;
}
