#include "ZelmorAdmin/CHistoryEdit.h"

#include <QScrollBar>

CHistoryEdit::CHistoryEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
    // Long lines (the certificate's fingerprint) wrap at blanks instead of
    // running off the edge.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setMaximumBlockCount(kMaxLines);
}

void CHistoryEdit::AppendString(const std::string& text)
{
    appendPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
