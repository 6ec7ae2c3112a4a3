#pragma once
// The data exchange between a dialog's members and its controls. A dialog
// lists its bindings in DoDataExchange; the exchange then runs in one
// direction:
// - Load writes every member into its control.
// - Save first reads and checks every bound control in binding order. Only
//   when all of them pass are the members written, all of them; on the first
//   failure one message box names the problem, the focus goes to that control
//   and no member changes.
//
// Hostile input: what the user typed; numbers are read with range checks
// (std::from_chars), never with scanf.
//
// Threads: the GUI thread only.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLineEdit;

namespace platform::ui {

class RadioGroup;

class DataExchange {
public:
    enum class Direction { Load, Save };

    // The check of a field: the message to show when the control's content
    // is refused, nothing when it passes.
    using FieldCheck = std::function<std::optional<std::string>()>;

    explicit DataExchange(Direction direction) : m_Direction(direction) {}

    bool IsSaving() const { return m_Direction == Direction::Save; }

    // A text; with `maxLength` above 0 the edit takes at most that many characters.
    void Text(QLineEdit& edit, std::string& value, int maxLength = 0);
    // A whole number of int's range, blanks around it allowed.
    void Number(QLineEdit& edit, int& value);
    // A whole number from `minimum` to `maximum`.
    void Number(QLineEdit& edit, int& value, int minimum, int maximum);
    // A check box: 1 checked, 0 not.
    void Check(QAbstractButton& box, int& value);
    // A radio group: the index of the checked button, -1 for none.
    void Radio(RadioGroup& group, int& index);
    // Any other field: `load` writes the member into the control, `check`
    // reads and checks the control, `store` writes the checked value into the
    // member. `control` receives the focus when the check fails.
    void Field(QWidget& control, std::function<void()> load, FieldCheck check, std::function<void()> store);

    // Runs the exchange over every binding made. True when it loaded, or
    // when every check passed and every member was stored. `owner` is the
    // window of the message box (its title is the box's caption).
    bool Run(QWidget* owner);

    // The control whose check failed in the last Run; null when none did.
    QWidget* FailedControl() const { return m_Failed; }

private:
    struct Binding {
        QPointer<QWidget> control;
        std::function<void()> load;
        FieldCheck check;
        std::function<void()> store;
    };

    Direction m_Direction;
    std::vector<Binding> m_Bindings;
    QPointer<QWidget> m_Failed;
};

// Reads a whole number of int's range: optional blanks, an optional sign,
// digits, optional blanks. Nothing for anything else, an empty text included.
std::optional<int> ParseWholeNumber(const std::string& text);

// The message for a number outside `minimum` to `maximum`; an end that is the
// end of int's range is left out ("of 0 or more", not "from 0 to 2147483647").
std::string RangeMessage(int minimum, int maximum);

} // namespace platform::ui
