#pragma once
// Masked single-line edits: CMaskEdit takes input position by position as its
// mask allows (the key handling lives in MaskEditCore); CTimeEdit is one for
// a time of day "hh:mm", CDateEdit one for a date "dd/mm/yyyy".
//
// While a mask is in use every way in goes through the mask: typed keys,
// paste (each pasted character is taken as if typed, refused ones dropped),
// input-method text; drops are refused, cut only copies, and Delete, Insert
// and the other keys that delete or undo text do nothing.
//
// A time or date that the mask lets through can still be no valid time or
// date (the mask allows hours up to 49, or 31/02): GetTime and GetDate then
// give an invalid value, and the data exchange bindings below refuse it, so
// a dialog never stores it.
//
// Threads: the GUI thread only.

#include "configui/controls/MaskEditCore.h"

#include <QDate>
#include <QLineEdit>
#include <QTime>

#include <string>

namespace platform::ui {
class DataExchange;
}

class CMaskEdit : public QLineEdit {
public:
    explicit CMaskEdit(QWidget* parent = nullptr);

    // See MaskEditCore::SetMask.
    void SetMask(const char* mask, const char* literal = nullptr, const char* validCharacters = nullptr);
    // Sets the text and remembers it as the last text set (the range checks read it).
    void SetText(const std::string& text);
    std::string GetText() const;
    void SetHoursLimit(int hours) { m_Core.SetHoursLimit(hours); }
    void SetMinutesLimit(int minutes) { m_Core.SetMinutesLimit(minutes); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    MaskEditCore& Core() { return m_Core; }

private:
    // Feeds `characters` through the mask as typed characters.
    void Type(const QString& characters);
    void PasteThroughMask(bool fromSelection);

    MaskEditCore m_Core;
};

class CTimeEdit : public CMaskEdit {
public:
    explicit CTimeEdit(QWidget* parent = nullptr);
    // "%H:%M" of the time; an invalid (null) time gives an empty text.
    void SetTime(const QTime& time);
    // The text as a time "hh:mm" from 00:00 to 23:59; an invalid time for
    // anything else (empty, incomplete, hour above 23).
    QTime GetTime() const;
};

class CDateEdit : public CMaskEdit {
public:
    explicit CDateEdit(QWidget* parent = nullptr);
    // "%d/%m/%Y" of the date; an invalid (null) date gives an empty text.
    void SetDate(const QDate& date);
    // The text as a date "dd/mm/yyyy"; an invalid date for anything else.
    QDate GetDate() const;
};

// Binds a time edit to `time`: loads its text, and on save refuses a text
// that is no valid time with a message naming the form.
void DDX_Time(platform::ui::DataExchange& exchange, CTimeEdit& edit, QTime& time);
// Binds a date edit to `date` the same way.
void DDX_Date(platform::ui::DataExchange& exchange, CDateEdit& edit, QDate& date);
