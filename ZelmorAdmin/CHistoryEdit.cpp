#include "ZelmorAdmin/CHistoryEdit.h"

#include <QScrollBar>

CHistoryEdit::CHistoryEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setMaximumBlockCount(kMaxLines);
}

void CHistoryEdit::AppendString(const std::string& text)
{
    appendPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
