#pragma once
// The live log of the main window: a multi-line text that only grows at its
// end, always shows its last line, and never takes the keyboard focus, so
// nothing can be typed into it. It keeps at most kMaxLines lines (the oldest
// go), so a window left open for months stays small and fast.
//
// Threads: the GUI thread.

#include <QPlainTextEdit>

#include <string>

class CHistoryEdit : public QPlainTextEdit {
public:
    static constexpr int kMaxLines = 100000;

    explicit CHistoryEdit(QWidget* parent = nullptr);

    // Appends `text` as a new line (the edit's lines are joined by line ends)
    // and scrolls to it.
    void AppendString(const std::string& text);
};
