#pragma once
// The screenshot programs: a window is shown modally and written to a PNG
// file once it has been laid out and painted, then closed.

#include "platform/ui/Dialog.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <functional>

// Writes `window` to `file` as PNG; false when there is no window or the file
// could not be written.
inline bool WriteWindowPng(QWidget* window, const char* file)
{
    return window && window->grab().save(QString::fromLocal8Bit(file), "PNG");
}

// Runs `showModal`; `delayMs` after it starts, writes the window `window`
// gives to `file` and closes it. Returns the program's exit status: 0 when the
// file was written, else 1 with a message.
inline int ShowAndGrab(const char* file, const std::function<QDialog*()>& window,
                       const std::function<void()>& showModal, int delayMs = 700)
{
    bool written = false;
    QTimer grab;
    grab.setSingleShot(true);
    QObject::connect(&grab, &QTimer::timeout, [&] {
        QDialog* shown = window();
        written = WriteWindowPng(shown, file);
        if (shown)
            shown->done(platform::ui::kIdCancel);
    });
    grab.start(delayMs);
    showModal();
    if (!written) {
        std::fprintf(stderr, "could not write %s\n", file);
        return 1;
    }
    return 0;
}
