/*
 * Connects MaskEditCore to a QLineEdit. While a mask is in use, every path that can put text in
 * the box goes to Type: keys, paste, middle-click and input-method commits. Type loads the
 * control's text and selection into the core, feeds each character through OnChar, then writes the
 * core's text and caret back. Without a mask, each handler passes the event to QLineEdit.
 * CTimeEdit and CDateEdit fix the mask and check mode in their constructors, and the DDX functions
 * parse the text on save.
 */
#include "configui/controls/CMaskEdit.h"

#include "platform/ui/DataExchange.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <memory>

namespace {

// Key sequences that would change the text behind the mask's back.
bool DeletesOrUndoes(const QKeyEvent& event)
{
    // Matched through QKeySequence bindings, so which physical keys count depends on the
    // platform's key scheme.
    return event.matches(QKeySequence::Delete) || event.matches(QKeySequence::DeleteEndOfWord) ||
           event.matches(QKeySequence::DeleteStartOfWord) || event.matches(QKeySequence::DeleteEndOfLine) ||
           event.matches(QKeySequence::DeleteCompleteLine) || event.matches(QKeySequence::Undo) ||
           event.matches(QKeySequence::Redo);
}

// The same two-digit formats write and parse, so a text written by SetTime parses back, with its
// seconds dropped; "hh" needs both digits, so "9:05" parses as invalid.
constexpr const char* kTimeForm = "hh:mm";
constexpr const char* kDateForm = "dd/MM/yyyy";

} // namespace

CMaskEdit::CMaskEdit(QWidget* parent) : QLineEdit(parent)
{
    // The core calls this for each character it refuses; Type calls it directly for non-ASCII
    // characters.
    m_Core.SetBeep(platform::ui::Beep);
}

void CMaskEdit::SetMask(const char* mask, const char* literal, const char* validCharacters)
{
    m_Core.SetMask(mask, literal, validCharacters);
}

void CMaskEdit::SetText(const std::string& text)
{
    // The core hears the text first, so its range checks take this text as the last text set;
    // setText only shows it.
    m_Core.SetText(text);
    setText(QString::fromStdString(text));
}

std::string CMaskEdit::GetText() const
{
    return text().toStdString();
}

void CMaskEdit::Type(const QString& characters)
{
    // Without a selection, start and end are both the caret, which the core takes as an empty
    // selection there.
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int end = hasSelectedText() ? selectionEnd() : cursorPosition();
    // Reloaded on every call because caret moves and selections happen inside QLineEdit without
    // passing through the core.
    m_Core.SetState(text().toStdString(), start, end);
    for (const QChar character : characters) {
        const char16_t code = character.unicode();
        // Each character from U+0080 up is beeped and skipped on its own; the rest of the string
        // is still typed.
        if (code >= 0x80) {
            platform::ui::Beep(); // the mask classes are ASCII
            continue;
        }
        m_Core.OnChar(static_cast<char>(code));
    }
    // The text is written back once, after all characters. Example: pasting "1230" into an empty
    // time edit gives "12:30" with the caret at 5, because the core fills in the ':' after the
    // second digit.
    setText(QString::fromStdString(m_Core.Text()));
    // A selection the core leaves is restored as its start and length; otherwise only the caret is
    // placed.
    if (m_Core.SelectionEnd() > m_Core.SelectionStart())
        setSelection(m_Core.SelectionStart(), m_Core.SelectionEnd() - m_Core.SelectionStart());
    else
        setCursorPosition(m_Core.Caret());
}

void CMaskEdit::PasteThroughMask(bool fromSelection)
{
    const QClipboard* clipboard = QApplication::clipboard();
    // With fromSelection the primary selection is read instead of the clipboard; either text takes
    // the same path as typing.
    Type(clipboard->text(fromSelection ? QClipboard::Selection : QClipboard::Clipboard));
}

void CMaskEdit::keyPressEvent(QKeyEvent* event)
{
    if (!m_Core.IsMaskInUse()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Only Insert and Delete matter to the core; every other key is passed as Other.
    const MaskEditCore::Key key = event->key() == Qt::Key_Insert   ? MaskEditCore::Key::Insert
                                  : event->key() == Qt::Key_Delete ? MaskEditCore::Key::Delete
                                                                   : MaskEditCore::Key::Other;
    // Swallowed keys are accepted without calling QLineEdit, so its handler never sees them.
    if (!m_Core.OnKeyDown(key) || DeletesOrUndoes(*event)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        PasteThroughMask(false);
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        copy();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        // Backspace reaches the core as the '\b' character. With no selection, the core steps back
        // one position and puts back that position's literal character, so the text does not get
        // shorter.
        Type(QString(QChar(MaskEditCore::kBackspace)));
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Ctrl combinations go on to QLineEdit, so shortcuts still work. Only the first character is
    // tested for being printable; the whole text is typed.
    if (!typed.isEmpty() && typed.front().isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
        Type(typed);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event); // caret movement, selection, copy, Enter, Escape
}

void CMaskEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_Core.IsMaskInUse()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // Only the commit string is typed. Preedit text never reaches QLineEdit, so a composition
    // shows nothing until it is committed.
    Type(event->commitString());
    event->accept();
}

void CMaskEdit::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_Core.IsMaskInUse()) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    // The menu offers only actions that keep to the mask: there is no Cut, Delete or Undo, and
    // Paste goes through Type.
    QMenu menu(this);
    menu.addAction(tr("&Copy"), this, &QLineEdit::copy)->setEnabled(hasSelectedText());
    menu.addAction(tr("&Paste"), this, [this] { PasteThroughMask(false); });
    menu.addAction(tr("Select All"), this, &QLineEdit::selectAll);
    menu.exec(event->globalPos());
}

void CMaskEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_Core.IsMaskInUse() && event->button() == Qt::MiddleButton) {
        if (QApplication::clipboard()->supportsSelection())
            PasteThroughMask(true);
        // Accepted even when the platform has no selection, so QLineEdit's own middle-click
        // handling is skipped.
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void CMaskEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_Core.IsMaskInUse()) {
        // Each of the three drag handlers refuses on its own, so no drag stage reaches QLineEdit
        // while the mask is in use.
        event->ignore();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

void CMaskEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_Core.IsMaskInUse()) {
        event->ignore();
        return;
    }
    QLineEdit::dragMoveEvent(event);
}

void CMaskEdit::dropEvent(QDropEvent* event)
{
    if (m_Core.IsMaskInUse()) {
        event->ignore();
        return;
    }
    QLineEdit::dropEvent(event);
}

// ---- CTimeEdit ---------------------------------------------------------------

CTimeEdit::CTimeEdit(QWidget* parent) : CMaskEdit(parent)
{
    // In the literal, '_' marks an input position and ':' is the fixed character the core writes
    // after the hour digits.
    SetMask("00:00", "__:__");
    // Selects the hour and minute checks for the "0" positions, with limits of 47 and 59 unless
    // they are changed.
    Core().SetDateMode(false);
}

void CTimeEdit::SetTime(const QTime& time)
{
    // An invalid time becomes the empty text, which GetTime reads as invalid again.
    SetText(time.isValid() ? time.toString(kTimeForm).toStdString() : std::string());
}

QTime CTimeEdit::GetTime() const
{
    // Trimming lets surrounding blanks pass, but a '_' prompt left inside the text, as in "12:_5",
    // still makes the time invalid.
    return QTime::fromString(text().trimmed(), kTimeForm);
}

// ---- CDateEdit -----------------------------------------------------------------

CDateEdit::CDateEdit(QWidget* parent) : CMaskEdit(parent)
{
    SetMask("00/00/0000", "__/__/____");
    // Positions 0-1 and 3-4 get the day and month checks; the year digits at 6-9 are only checked
    // as digits.
    Core().SetDateMode(true);
}

void CDateEdit::SetDate(const QDate& date)
{
    SetText(date.isValid() ? date.toString(kDateForm).toStdString() : std::string());
}

QDate CDateEdit::GetDate() const
{
    return QDate::fromString(text().trimmed(), kDateForm);
}

// ---- Data exchange -----------------------------------------------------------------

void DDX_Time(platform::ui::DataExchange& exchange, CTimeEdit& edit, QTime& time)
{
    // Shared by the check lambda and the store lambda. The check parses the text once, and the
    // store assigns what the check parsed, so the store needs the check to have run first.
    auto read = std::make_shared<QTime>();
    exchange.Field(
        edit, [&edit, &time] { edit.SetTime(time); },
        [&edit, read]() -> std::optional<std::string> {
            *read = edit.GetTime();
            // This catches incomplete texts such as "12:3", and hours from 24 to 49, which the
            // mask lets through.
            if (!read->isValid())
                return std::string("Please enter a valid time (hh:mm, from 00:00 to 23:59).");
            return std::nullopt;
        },
        [&time, read] { time = *read; });
}

void DDX_Date(platform::ui::DataExchange& exchange, CDateEdit& edit, QDate& date)
{
    // Works like DDX_Time. A day the mask allows but the month lacks, such as 31/04, fails the
    // validity test below.
    auto read = std::make_shared<QDate>();
    exchange.Field(
        edit, [&edit, &date] { edit.SetDate(date); },
        [&edit, read]() -> std::optional<std::string> {
            *read = edit.GetDate();
            if (!read->isValid())
                return std::string("Please enter a valid date (dd/mm/yyyy).");
            return std::nullopt;
        },
        [&date, read] { date = *read; });
}
